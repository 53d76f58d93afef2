/*
 * Picks the trash-folder names out of a list of side records and adds them to the caller's set,
 * where repeats collapse.
 */
#include "library/TrashNames.h"

namespace library {

void collect_trash_names(std::set<std::string>& names, const std::vector<UndoSideRecord>& records)
{
    for (const auto& r : records)
        if (const auto* f = std::get_if<RemovedFileRecord>(&r); f && f->trash_name)
            names.insert(*f->trash_name);
}

} // namespace library
