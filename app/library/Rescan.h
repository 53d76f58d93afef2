#pragma once
// The file rescan of the open library: presence and changes in batches, then
// missing files found again by size and SHA-256. Database steps run on the
// writer; hashing and folder walks run with no lock held.

#include "app/ipc/AppHandle.h"

namespace app::lib_open {

inline constexpr int64_t RESCAN_BATCH_SIZE = 500;

void rescan_library_files(ipc::AppHandle& app);

} // namespace app::lib_open
