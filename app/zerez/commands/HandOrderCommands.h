#pragma once
// Moving books within the hand-sorted order of the list.

#include <cstddef>

#include "app/ipc/Call.h"

namespace app::zerez::commands {

inline constexpr std::size_t MAX_REORDER_IDS = 10000;

ipc::Answer zerez_reorder(ipc::Call& call);

} // namespace app::zerez::commands
