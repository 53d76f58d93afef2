#pragma once
// Semantic versions as release feeds write them ("2.4.1", "v2.5.0-beta.2").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::updates {

struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre; // empty: a release
    std::string text; // without the leading "v" and without build metadata
};

std::optional<Semver> parse_semver(std::string_view text);
// Precedence; build metadata never counts.
int compare_semver(const Semver& a, const Semver& b);

} // namespace app::updates
