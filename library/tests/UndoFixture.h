#pragma once
// What the undo tests compare: the library's rows and files, without the
// counters and times an undo moves on by design.

#include <string>

#include "QueryFixture.h"

namespace library::test {

std::string library_state(Shelf& s);

} // namespace library::test
