#pragma once
// The reading direction of comics, one or many at once.

#include <cstdint>
#include <vector>

#include "app/ipc/Call.h"
#include "app/ipc/IpcError.h"

namespace app::zerez::commands {

// Sets the direction of the comics in one step and announces the changed
// books; `single` asks for a changed book, as the one-comic command does.
platform::Result<void, ipc::IpcError> set_comic_direction(ipc::AppHandle& app, const std::vector<int64_t>& ids, bool rtl, bool single);

ipc::Answer zerez_set_comic_rtl(ipc::Call& call);
ipc::Answer zerez_set_comic_rtl_batch(ipc::Call& call);

} // namespace app::zerez::commands
