#pragma once
// The door to the reader windows as the book list needs it: choosing the file
// a book opens with, and a hook through which the reader side opens a window.
// Until a reader fills the hook, opening answers that the reader is missing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "library/Book.h"
#include "platform/Result.h"

namespace app::zerez::commands {

// Exactly the formats the reader opens ("cbr" is not among them).
bool reader_opens_format(std::string_view format);

// With a file id: that file when its format is readable, missing or not.
// Without: the readable file that is present, not a conversion, not a PDF,
// an EPUB, then the smallest id, in that order of preference.
const library::FileRecord* pick_reading_file(const std::vector<library::FileRecord>& files, std::optional<int64_t> file_id);

struct ReaderOpening {
    std::optional<int64_t> derived_from;
    std::filesystem::path library_folder;
    int64_t book_id = 0;
    int64_t file_id = 0;
    std::filesystem::path path; // absolute
};

// Registered once by the reader side.
struct ReaderWindows {
    // The label of the reader window that shows the book.
    std::function<platform::Result<std::string, ipc::IpcError>(ipc::AppHandle&, const ReaderOpening&)> open;
    // Whether that window's session holds an opened book (content, PDF or comic).
    std::function<bool(std::string_view label)> holds_book;
};

platform::Result<std::string, ipc::IpcError> open_reader_window(ipc::AppHandle& app, const ReaderOpening& opening);
bool reader_session_holds_book(ipc::AppHandle& app, std::string_view label);

} // namespace app::zerez::commands
