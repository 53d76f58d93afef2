#pragma once
// What the undo tests compare: the library's rows and files, without the
// counters and times an undo moves on by design.

#include <filesystem>
#include <string>

#include "QueryFixture.h"

namespace library::test {

std::string library_state(Shelf& s);
// A cover picture of key 64 x `c` in the library's cover folder.
std::filesystem::path put_cover(Shelf& s, char c);

} // namespace library::test
