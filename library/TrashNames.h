#pragma once
// The names in the library's trash folder that an undo step still needs, so
// that the trash sweep deletes only what no step can bring back.

#include <set>
#include <string>
#include <vector>

#include "library/Undo.h"

namespace library {

// Adds the trash-folder name of every removed-file record that carries one.
void collect_trash_names(std::set<std::string>& names, const std::vector<UndoSideRecord>& records);

} // namespace library
