/*
 * Maps character reference names to code points and rewrites a single '&' reference so that it can
 * stand in strict XML. One hash table, built on first use from three positional arrays and a list
 * of pairs, serves both jobs. The repair first measures the name after '&', then keeps the
 * reference as written, replaces it with its character, drops it, or escapes the ampersand alone.
 * The parser uses the same lookup when it decodes text.
 */
#include "xml/Entity.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace xml {
namespace {

    // U+00A0 .. U+00FF in code point order.
    constexpr std::array<std::string_view, 96> kLatin1 = {
        "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect",
        "uml", "copy", "ordf", "laquo", "not", "shy", "reg", "macr",
        "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
        "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest",
        "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil",
        "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml",
        "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times",
        "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig",
        "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil",
        "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml",
        "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide",
        "oslash", "ugrave", "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
    };

    // U+0391 .. U+03A8; U+03A2 has no letter.
    constexpr std::array<std::string_view, 24> kGreekCapital = {
        "Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta",
        "Iota", "Kappa", "Lambda", "Mu", "Nu", "Xi", "Omicron", "Pi",
        "Rho", "", "Sigma", "Tau", "Upsilon", "Phi", "Chi", "Psi",
    };

    // U+03B1 .. U+03C9.
    constexpr std::array<std::string_view, 25> kGreekSmall = {
        "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
        "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi",
        "rho", "sigmaf", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega",
    };

    // For names whose code points do not follow from their position in an array.
    struct Named {
        std::string_view name;
        char32_t cp;
    };

    // The size must match the number of pairs: a shortfall would leave entries with an empty name
    // and code point 0, which table() would add like the others.
    constexpr std::array<Named, 104> kOther = { {
        { "Omega", 0x03A9 }, { "fnof", 0x0192 }, { "thetasym", 0x03D1 }, { "upsih", 0x03D2 },
        { "piv", 0x03D6 }, { "bull", 0x2022 }, { "hellip", 0x2026 }, { "prime", 0x2032 },
        { "Prime", 0x2033 }, { "oline", 0x203E }, { "frasl", 0x2044 }, { "weierp", 0x2118 },
        { "image", 0x2111 }, { "real", 0x211C }, { "trade", 0x2122 }, { "alefsym", 0x2135 },
        { "larr", 0x2190 }, { "uarr", 0x2191 }, { "rarr", 0x2192 }, { "darr", 0x2193 },
        { "harr", 0x2194 }, { "crarr", 0x21B5 }, { "lArr", 0x21D0 }, { "uArr", 0x21D1 },
        { "rArr", 0x21D2 }, { "dArr", 0x21D3 }, { "hArr", 0x21D4 }, { "forall", 0x2200 },
        { "part", 0x2202 }, { "exist", 0x2203 }, { "empty", 0x2205 }, { "nabla", 0x2207 },
        { "isin", 0x2208 }, { "notin", 0x2209 }, { "ni", 0x220B }, { "prod", 0x220F },
        { "sum", 0x2211 }, { "minus", 0x2212 }, { "lowast", 0x2217 }, { "radic", 0x221A },
        { "prop", 0x221D }, { "infin", 0x221E }, { "ang", 0x2220 }, { "and", 0x2227 },
        { "or", 0x2228 }, { "cap", 0x2229 }, { "cup", 0x222A }, { "int", 0x222B },
        { "there4", 0x2234 }, { "sim", 0x223C }, { "cong", 0x2245 }, { "asymp", 0x2248 },
        { "ne", 0x2260 }, { "equiv", 0x2261 }, { "le", 0x2264 }, { "ge", 0x2265 },
        { "sub", 0x2282 }, { "sup", 0x2283 }, { "nsub", 0x2284 }, { "sube", 0x2286 },
        { "supe", 0x2287 }, { "oplus", 0x2295 }, { "otimes", 0x2297 }, { "perp", 0x22A5 },
        { "sdot", 0x22C5 }, { "lceil", 0x2308 }, { "rceil", 0x2309 }, { "lfloor", 0x230A },
        { "rfloor", 0x230B }, { "lang", 0x2329 }, { "rang", 0x232A }, { "loz", 0x25CA },
        { "spades", 0x2660 }, { "clubs", 0x2663 }, { "hearts", 0x2665 }, { "diams", 0x2666 },
        { "OElig", 0x0152 }, { "oelig", 0x0153 }, { "Scaron", 0x0160 }, { "scaron", 0x0161 },
        { "Yuml", 0x0178 }, { "circ", 0x02C6 }, { "tilde", 0x02DC }, { "ensp", 0x2002 },
        { "emsp", 0x2003 }, { "thinsp", 0x2009 }, { "zwnj", 0x200C }, { "zwj", 0x200D },
        { "lrm", 0x200E }, { "rlm", 0x200F }, { "ndash", 0x2013 }, { "mdash", 0x2014 },
        { "lsquo", 0x2018 }, { "rsquo", 0x2019 }, { "sbquo", 0x201A }, { "ldquo", 0x201C },
        { "rdquo", 0x201D }, { "bdquo", 0x201E }, { "dagger", 0x2020 }, { "Dagger", 0x2021 },
        { "permille", 0x2030 }, { "lsaquo", 0x2039 }, { "rsaquo", 0x203A }, { "euro", 0x20AC },
    } };

    // The map is built on the first call, under the language's guarantee that a local static is
    // initialised once even with several threads. It is never deleted, so lookups still work while
    // other statics are being destroyed. Its keys are views of string literals and need no owner.
    const std::unordered_map<std::string_view, char32_t>& table()
    {
        static const auto* map = [] {
            auto* m = new std::unordered_map<std::string_view, char32_t>();
            // The sources give 96 + 23 + 25 + 104 + 5 = 253 entries, so filling the map causes no
            // rehash.
            m->reserve(256);
            // The index is the offset from U+00A0: "eacute" is at 73, and 160 + 73 = 233, which is
            // U+00E9.
            for (std::size_t i = 0; i < kLatin1.size(); ++i)
                m->emplace(kLatin1[i], char32_t(0xA0 + i));
            // Index 17 is the unassigned U+03A2. Skipping it keeps the empty string from becoming
            // a known name.
            for (std::size_t i = 0; i < kGreekCapital.size(); ++i)
                if (!kGreekCapital[i].empty())
                    m->emplace(kGreekCapital[i], char32_t(0x391 + i));
            for (std::size_t i = 0; i < kGreekSmall.size(); ++i)
                m->emplace(kGreekSmall[i], char32_t(0x3B1 + i));
            for (const auto& n : kOther)
                m->emplace(n.name, n.cp);
            // The parser decodes these five through the table too, while xml_decode_entity tests
            // for them before it looks here.
            m->emplace("lt", U'<');
            m->emplace("gt", U'>');
            m->emplace("amp", U'&');
            m->emplace("quot", U'"');
            m->emplace("apos", U'\'');
            return m;
        }();
        return *map;
    }

    bool is_ascii_alnum(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads "x41", "X41" or "65" (one leading '+' allowed) as a 32-bit value.
    std::optional<std::uint32_t> lenient_number(std::string_view s)
    {
        int base = 10;
        // The radix letter is removed before the sign, so "x+41" reads as 0x41 but "+x41" fails at
        // the x.
        if (!s.empty() && (s[0] == 'x' || s[0] == 'X')) {
            base = 16;
            s.remove_prefix(1);
        }
        if (!s.empty() && s[0] == '+')
            s.remove_prefix(1);
        if (s.empty())
            return std::nullopt;
        // 64 bits leave room for one more digit beyond a full 32-bit value, so the check after
        // each step sees the overflow before anything can wrap: "4294967296" gives nullopt.
        std::uint64_t v = 0;
        for (char c : s) {
            int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (d < 0)
                return std::nullopt;
            v = v * base + d;
            if (v > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return std::uint32_t(v);
    }

} // namespace

std::optional<char32_t> named_entity(std::string_view name)
{
    const auto& t = table();
    auto it = t.find(name);
    if (it == t.end())
        return std::nullopt;
    return it->second;
}

// Expects text to start with '&', which is not checked. Where the answer is an escape, one byte is
// consumed and the caller goes on with the name as ordinary text: "&foo bar" becomes "&amp;foo
// bar".
EntityRepair xml_decode_entity(std::string_view text)
{
    // The scan below stops at 40 name bytes, so a long run of letters costs a bounded amount of
    // work. decode_strict in the parser has the same limit of 39.
    constexpr std::size_t kMaxName = 39;
    const EntityRepair escape { "&amp;", 1 };
    std::size_t n = 0;
    while (1 + n < text.size() && n <= kMaxName && (is_ascii_alnum(text[1 + n]) || text[1 + n] == '#'))
        ++n;
    if (n > kMaxName || 1 + n >= text.size() || text[1 + n] != ';')
        return escape;
    std::string_view name = text.substr(1, n);
    // Counts the '&' and the ';' as well: "&eacute;" has n = 6 and whole = 8.
    std::size_t whole = n + 2;
    if (!name.empty() && name[0] == '#') {
        auto v = lenient_number(name.substr(1));
        // A number naming an allowed character stays as written.
        if (v && is_xml_char(*v))
            return { std::string(text.substr(0, whole)), whole };
        // Numbers that cannot be read or that name a forbidden character, such as "&#0;", vanish
        // entirely, because XML does not permit that character even as a reference.
        return { std::string(), whole };
    }
    // These stay references: decoding "&lt;" here would put a bare '<' into the markup.
    if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos")
        return { std::string(text.substr(0, whole)), whole };
    if (name.empty())
        return escape;
    // XML predefines just the five names above, so other known names become the character itself:
    // "&nbsp;" turns into the bytes C2 A0.
    if (auto cp = named_entity(name)) {
        std::string out;
        append_utf8(out, *cp);
        return { std::move(out), whole };
    }
    return escape;
}

} // namespace xml
