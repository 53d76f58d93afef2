#pragma once
// The reading statistics of the main window and the saving of the
// year-in-review picture that the window draws from them.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/ipc/Call.h"
#include "app/ipc/Router.h"

namespace app::zerez::stats {

inline constexpr std::size_t MAX_PNG_BYTES = 20971520;
inline constexpr std::string_view DEFAULT_PNG_NAME = "zolva-books-unwrapped.png";

ipc::Answer zerez_reading_stats(ipc::Call& call);
ipc::Answer zerez_save_unwrapped_png(ipc::Call& call);

// A safe file name from the suggested one, or the default name.
std::string unwrapped_png_file_name(std::string_view suggested);

} // namespace app::zerez::stats

namespace app::zerez {

// The annotation, statistics and picture commands of the main window.
void register_zerez_notes_commands(ipc::Router& router);

} // namespace app::zerez
