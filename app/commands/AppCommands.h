#pragma once
// Commands about the application as a whole: its facts, quitting, and showing
// the data folder.

#include <array>
#include <string_view>

#include "app/ipc/Router.h"

namespace app::commands {

// The book file extensions the library knows, in their fixed order.
inline constexpr std::array<std::string_view, 28> book_file_formats = { "epub", "kepub", "fb2", "fb2.zip", "fbz",
    "pdf", "mobi", "azw", "azw3", "azw4", "kfx", "djvu", "djv", "cbz", "cbr", "cb7", "txt", "rtf", "doc", "docx", "odt",
    "lit", "lrf", "pdb", "prc", "chm", "htmlz", "txtz" };

ipc::Answer get_app_info(ipc::Call& call);
ipc::Answer app_quit(ipc::Call& call);
ipc::Answer app_show_data_folder(ipc::Call& call);

void register_app_commands(ipc::Router& router);

} // namespace app::commands
