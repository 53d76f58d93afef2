/*
 * Walks two names in step and lets the first difference decide: where both stand at a digit, the
 * whole runs are compared as numbers, otherwise one character from each in lower case. A name that
 * ends first sorts first, and names that still agree are settled by their raw bytes.
 */
#include "meta/PageOrder.h"

#include "meta/Unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

namespace meta {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The full lower-case mapping of one character (one to three characters).
std::u32string lower_of(char32_t c)
{
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        return std::u32string(1, c);
    }
    // The root locale keeps the mapping the same whatever language the machine is set to.
    icu::UnicodeString u { static_cast<UChar32>(c) };
    u.toLower(icu::Locale::getRoot());
    std::u32string out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 cp = u.char32At(i);
        out.push_back(char32_t(cp));
        i += U16_LENGTH(cp);
    }
    return out;
}

} // namespace

int compare_page_names(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && is_digit(a[ie]))
                ++ie;
            while (je < b.size() && is_digit(b[je]))
                ++je;
            std::size_t is = i, js = j;
            while (is < ie && a[is] == '0')
                ++is;
            while (js < je && b[js] == '0')
                ++js;
            // Without leading zeros the longer run is the larger number, so no run is converted
            // and none can overflow: "page10" against "page9" gives lengths 2 and 1 and sorts
            // after it.
            std::size_t la = ie - is, lb = je - js;
            if (la != lb)
                return la < lb ? -1 : 1;
            for (std::size_t k = 0; k < la; ++k)
                if (a[is + k] != b[js + k])
                    return a[is + k] < b[js + k] ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        char32_t ca = next_char(a, i);
        char32_t cb = next_char(b, j);
        if (ca == cb)
            continue;
        std::u32string la = lower_of(ca), lb = lower_of(cb);
        if (la != lb)
            return la < lb ? -1 : 1;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // "07" and "7" get here as equals; the byte comparison puts "07" first.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace meta
