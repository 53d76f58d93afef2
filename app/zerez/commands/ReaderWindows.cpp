/*
 * Chooses the file a book is read from and passes window questions on to the registered hooks. The
 * hooks are looked up on each call, so a reader registered later is used from the next call on.
 */
#include "app/zerez/commands/ReaderWindows.h"

#include <array>
#include <tuple>

namespace app::zerez::commands {

bool reader_opens_format(std::string_view format)
{
    // Whole names are compared, case included, so "EPUB" would not match.
    static constexpr std::array<std::string_view, 7> READABLE { "epub", "kepub", "fb2", "fbz", "fb2.zip", "pdf", "cbz" };
    for (auto f : READABLE)
        if (f == format)
            return true;
    return false;
}

const library::FileRecord* pick_reading_file(const std::vector<library::FileRecord>& files, std::optional<int64_t> file_id)
{
    if (file_id) {
        for (const auto& f : files)
            if (f.id == *file_id && reader_opens_format(f.format))
                return &f;
        return nullptr;
    }
    // Tuples compare from left to right and false sorts before true, so the smallest rank wins. A
    // present PDF with id 3 beats a missing EPUB with id 1.
    auto rank = [](const library::FileRecord& f) {
        return std::tuple(f.missing, f.derived_from.has_value(), f.format == "pdf", f.format != "epub", f.id);
    };
    const library::FileRecord* best = nullptr;
    for (const auto& f : files)
        if (reader_opens_format(f.format) && (!best || rank(f) < rank(*best)))
            best = &f;
    return best;
}

platform::Result<std::string, ipc::IpcError> open_reader_window(ipc::AppHandle& app, const ReaderOpening& opening)
{
    auto* reader = app.states().try_state<ReaderWindows>();
    if (!reader || !reader->open)
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Internal, "the reader is not available"));
    return reader->open(app, opening);
}

bool reader_session_holds_book(ipc::AppHandle& app, std::string_view label)
{
    auto* reader = app.states().try_state<ReaderWindows>();
    // Without a hook the answer is no, and zerez_read then records nothing.
    return reader && reader->holds_book && reader->holds_book(label);
}

} // namespace app::zerez::commands
