/*
 * Checks book paths and resolves references against a folder. resolve_href splits the folder and
 * the decoded href into segments, folds them on one stack, joins them, then puts the result
 * through is_safe_book_path, so whatever it returns meets the same rules as a path checked
 * directly.
 */
#include "reader/BookPath.h"

#include "reader/PercentCodec.h"
#include "xml/Utf8.h"

#include <vector>

namespace reader {
namespace {

    bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // U+0000-U+001F, U+007F-U+009F or '\'; invalid UTF-8 counts as bad too.
    bool has_control_or_backslash(std::string_view s)
    {
        std::size_t i = 0;
        while (i < s.size()) {
            char32_t cp;
            std::size_t n = xml::utf8_decode(s, i, cp);
            // The n == 0 test must come first: a failed decode leaves nothing to judge in cp and
            // would not advance i.
            if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '\\')
                return true;
            i += n;
        }
        return false;
    }

    // Empty segments are passed on too: "a//b" gives "a", "" and "b", and an empty string gives
    // one empty segment. Callers decide what an empty one means.
    template <class F>
    void for_each_segment(std::string_view s, F&& f)
    {
        std::size_t start = 0;
        while (true) {
            std::size_t slash = s.find('/', start);
            f(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos)
                return;
            start = slash + 1;
        }
    }

} // namespace

bool is_safe_book_path(std::string_view path)
{
    if (path.empty() || path.front() == '/' || has_control_or_backslash(path))
        return false;
    bool ok = true;
    for_each_segment(path, [&](std::string_view seg) {
        if (seg.empty() || seg == "." || seg == ".." || (seg.size() >= 2 && is_ascii_letter(seg[0]) && seg[1] == ':'))
            ok = false;
    });
    return ok;
}

std::string_view href_strip_fragment(std::string_view href)
{
    return href.substr(0, href.find_first_of("?#"));
}

std::optional<std::string> resolve_href(std::string_view folder, std::string_view href)
{
    if (href.starts_with('/') || href.find('\\') != std::string_view::npos)
        return std::nullopt;
    // A ':' before the first '/' marks a scheme, as in "http:x"; "a/b:c" passes here.
    if (href.substr(0, href.find('/')).find(':') != std::string_view::npos)
        return std::nullopt;
    // Decoding comes before splitting, so "%2E%2E%2Fa" is treated exactly as "../a".
    auto decoded = percent_decode(href);
    if (!decoded || has_control_or_backslash(*decoded))
        return std::nullopt;

    // The views point into folder and *decoded, which both outlive the join below.
    std::vector<std::string_view> parts;
    for_each_segment(folder, [&](std::string_view seg) {
        if (!seg.empty())
            parts.push_back(seg);
    });
    bool refused = false;
    for_each_segment(*decoded, [&](std::string_view seg) {
        if (refused || seg.empty() || seg == ".")
            return;
        // With folder "a/b", "../c" gives "a/c"; "../../../c" finds the stack empty and is
        // refused.
        if (seg == "..") {
            if (parts.empty())
                refused = true;
            else
                parts.pop_back();
            return;
        }
        parts.push_back(seg);
    });
    if (refused)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out.push_back('/');
        out.append(parts[i]);
    }
    // Catches what folding lets through, such as an empty result or a segment like "c:".
    if (!is_safe_book_path(out))
        return std::nullopt;
    return out;
}

} // namespace reader
