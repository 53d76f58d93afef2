#pragma once
// Whether two folders overlap: one is the other or lies inside it, compared
// as the file system sees them (links resolved, letter case significant, as
// Linux file systems are case-sensitive).

#include <filesystem>

namespace library {

// Each path made canonical (a path that does not exist: its deepest existing
// ancestor, with the missing names appended); true when one component list
// is a prefix of the other. Never fails.
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace library
