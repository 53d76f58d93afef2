/*
 * Reduces each path to the components of its canonical form, then compares the two lists from the
 * root up to the length of the shorter one. Whole components are compared, so /a/bc does not count
 * as lying inside /a/b.
 */
#include "library/PathOverlap.h"

#include <vector>

namespace library {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> canonical_components(const fs::path& p)
{
    std::error_code ec;
    fs::path existing = fs::absolute(p, ec).lexically_normal();
    if (ec)
        existing = p.lexically_normal();
    std::vector<fs::path> missing;
    for (;;) {
        std::error_code sec;
        // symlink_status looks at the link itself, so a dangling link ends the walk here;
        // canonical then fails on it and the unresolved path is used.
        if (fs::exists(fs::symlink_status(existing, sec)) && !sec)
            break;
        fs::path parent = existing.parent_path();
        if (parent == existing || existing.filename().empty())
            break;
        missing.push_back(existing.filename());
        existing = parent;
    }
    std::error_code cec;
    fs::path real = fs::canonical(existing, cec);
    if (cec)
        real = existing;
    // The names were gathered deepest first, so y, x under /data must go back on in reverse to
    // give /data/x/y.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        real /= *it;
    std::vector<fs::path> out;
    for (const auto& part : real.lexically_normal())
        if (!part.empty())
            out.push_back(part);
    return out;
}

} // namespace

bool paths_overlap(const fs::path& a, const fs::path& b)
{
    auto x = canonical_components(a), y = canonical_components(b);
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

} // namespace library
