/*
 * Parses version strings strictly and puts them in order. Parsing drops the prefix and build
 * metadata, checks each part and yields nothing at the first broken one. Comparison expects parsed
 * values, because it relies on numeric identifiers having no leading zeros, which the parser
 * rejects.
 */
#include "app/updates/Semver.h"

#include <charconv>

namespace app::updates {

namespace {

bool is_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<std::uint64_t> number(std::string_view s)
{
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    // from_chars reports a value beyond 64 bits as an error, so an overlong number makes the
    // version invalid and does not wrap.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool identifier_ok(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return true;
}

std::vector<std::string_view> split(std::string_view s, char sep)
{
    // Gives at least one piece and keeps empty ones: "1..2" gives "1", "" and "2". The callers'
    // own checks then reject the empty piece.
    std::vector<std::string_view> out;
    while (true) {
        auto i = s.find(sep);
        out.push_back(s.substr(0, i));
        if (i == std::string_view::npos)
            return out;
        s.remove_prefix(i + 1);
    }
}

} // namespace

std::optional<Semver> parse_semver(std::string_view text)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    // Build metadata is cut first because it may hold a dash: in "1.2.3+a-b" that dash must not
    // start a pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    Semver v;
    v.text = std::string(text);
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(id) || (is_digits(id) && id.size() > 1 && id[0] == '0'))
                return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c)
        return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_semver(const Semver& a, const Semver& b)
{
    auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major))
        return c;
    if (int c = cmp(a.minor, b.minor))
        return c;
    if (int c = cmp(a.patch, b.patch))
        return c;
    // With equal numbers a release outranks its pre-releases: 2.5.0 against 2.5.0-beta.2 gives
    // cmp(true, false) = 1. Two releases give 0.
    if (a.pre.empty() || b.pre.empty())
        return cmp(a.pre.empty(), b.pre.empty());
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        bool nx = is_digits(x), ny = is_digits(y);
        int c = 0;
        // Digit strings are compared by length before text, which needs no conversion and cannot
        // overflow: "9" is shorter than "10", so it ranks lower.
        if (nx && ny)
            c = x.size() != y.size() ? cmp(x.size(), y.size()) : cmp(x.compare(y), 0);
        else if (nx != ny)
            c = nx ? -1 : 1;
        else
            c = cmp(x.compare(y), 0);
        if (c)
            return c;
    }
    // The shared identifiers are all equal here, so the longer list ranks higher: "beta" comes
    // before "beta.2".
    return cmp(a.pre.size(), b.pre.size());
}

} // namespace app::updates
