/*
 * Takes a book from its id to a file on disk and hands that file to the reader, the system's
 * program or the file manager. Each command loads the book, chooses one of its files, joins the
 * stored path to the library folder and checks where it really leads. The path is checked twice
 * because the first check sees only the text and the second follows links. Reading also records
 * the reading state, but only after the window is open and holds the book.
 */
#include "app/zerez/commands/OpenBooks.h"

#include <cstdio>

#include "app/ipc/BookFrame.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/zerez/commands/Announce.h"
#include "app/zerez/commands/OptionalArgs.h"
#include "app/zerez/commands/ReaderWindows.h"
#include "app/zerez/edit/Resolve.h"
#include "library/BookReader.h"
#include "library/Positions.h"

namespace app::zerez::commands {

namespace fs = std::filesystem;
using ipc::IpcErrorKind;

namespace {

ipc::IpcError invalid(std::string_view message) { return ipc::ipc_error_new(IpcErrorKind::InvalidRequest, message); }
ipc::IpcError outside_library() { return invalid("outside the library"); }

// Component by component, so that "/lib2" never counts as inside "/lib".
bool lies_inside(const fs::path& folder, const fs::path& path)
{
    // Both paths must already be resolved, since only names are compared. For "/lib" and
    // "/lib/a.epub" the loop uses up "lib" and leaves p at "a.epub".
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            break; // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    // The folder itself does not count as inside, because nothing is left of the path. The hidden
    // folder is recognised only directly below the library folder.
    return p != path.end() && *p != ".zolvabooks";
}

} // namespace

// Walks the pieces between slashes, so "", "a//b", "a/" and "a/../b" are all refused. A leading
// slash gives an empty first piece and is refused too; this matters because joining an absolute
// path with "/" would drop the folder altogether.
IpcResult<fs::path> library_file_path(const fs::path& folder, std::string_view relative)
{
    std::size_t start = 0;
    for (;;) {
        auto end = relative.find('/', start);
        auto piece = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "..")
            return platform::err(invalid("not a library path"));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return folder / fs::path(std::string(relative));
}

// The codes are compared with std::errc conditions, so the system's own error numbers match as
// well.
ipc::IpcError file_system_error(const std::error_code& ec)
{
    // What none of the branches below recognises stays Internal.
    IpcErrorKind kind = IpcErrorKind::Internal;
    if (ec == std::errc::no_such_file_or_directory)
        kind = IpcErrorKind::NotFound;
    else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted || ec == std::errc::read_only_file_system)
        kind = IpcErrorKind::ReadOnly;
    else if (ec == std::errc::file_exists)
        kind = IpcErrorKind::Conflict;
    else if (ec == std::errc::invalid_argument || ec == std::errc::illegal_byte_sequence)
        kind = IpcErrorKind::InvalidRequest;
    else if (ec == std::errc::no_space_on_device)
        kind = IpcErrorKind::DiskFull;
    return ipc::ipc_error_new(kind, ec.message());
}

// The folder is resolved as well as the path. If "/books" is a link to "/disk/books", a file in it
// resolves to "/disk/books/a.epub" and would seem to lie outside an unresolved "/books". The
// folder must therefore exist, whatever `must_exist` says.
IpcResult<fs::path> resolve_inside_library(const fs::path& folder, const fs::path& path, bool must_exist)
{
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return platform::err(file_system_error(ec));
    const fs::path real = must_exist ? fs::canonical(path, ec) : fs::weakly_canonical(path, ec);
    if (ec)
        return platform::err(file_system_error(ec));
    if (!lies_inside(root, real))
        return platform::err(outside_library());
    return real;
}

// The result points into `files`, so the book record must outlive it; the same holds for
// reveal_file.
const library::FileRecord* system_open_file(const std::vector<library::FileRecord>& files, int64_t file_id)
{
    for (const auto& f : files)
        if (f.id == file_id && !f.missing)
            return &f;
    return nullptr;
}

const library::FileRecord* reveal_file(const std::vector<library::FileRecord>& files, std::optional<int64_t> file_id)
{
    // A file asked for by id is returned even when marked missing; zerez_reveal looks on the disk
    // itself.
    if (file_id) {
        for (const auto& f : files)
            if (f.id == *file_id)
                return &f;
        return nullptr;
    }
    // Without an id, the first present original wins, in the order of the list, and a conversion
    // is taken only when no original is present.
    for (const auto& f : files)
        if (!f.missing && !f.derived_from)
            return &f;
    for (const auto& f : files)
        if (!f.missing)
            return &f;
    return nullptr;
}

namespace {

// The status names a folder in every phase; only an open library has files to act on.
IpcResult<fs::path> library_folder(ipc::AppHandle& app) { return edit::require_library_folder(app); }

IpcResult<library::BookRecord> load_book(ipc::AppHandle& app, int64_t id)
{
    return ipc::with_library_read<library::BookRecord>(app, [id](ipc::ReadContext& cx) { return library::load_book(cx.connection(), id); });
}

ipc::Answer failed(ipc::IpcError e) { return platform::err(ipc::Reject(std::move(e))); }

// The return inside leaves the function that uses the macro, so it fits only functions that give
// an ipc::Answer. The lambdas that return an IpcResult use ZB_TRY instead.
#define ZB_IPC_TRY(expr)                                             \
    ({                                                               \
        auto&& zb_r_ = (expr);                                       \
        if (!zb_r_.ok())                                             \
            return failed(std::move(zb_r_).error());                 \
        std::move(zb_r_).value();                                    \
    })

} // namespace

// Everything that can refuse the call comes before the reading state is touched. Once the window
// is open, the reply is a success even if the state can't be written.
ipc::Answer zerez_read(ipc::Call& call)
{
    auto id = ZB_TRY(ipc::int64_arg(call, "id"));
    auto file_id = ZB_TRY(opt_int64_arg(call, "file"));
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    auto book = ZB_IPC_TRY(load_book(app, id));
    const library::FileRecord* file = pick_reading_file(book.files, file_id);
    if (!file)
        return failed(ipc::ipc_error_with(IpcErrorKind::InvalidRequest, "no file the reader opens", ipc::AppErrorCode::ReaderUnsupported));
    const fs::path folder = ZB_IPC_TRY(library_folder(app));
    const fs::path path = ZB_IPC_TRY(library_file_path(folder, file->path));
    // The file need not exist here, because pick_reading_file may return one marked missing. Only
    // the outcome of the check matters; the resolved path is not kept.
    ZB_IPC_TRY(ipc::run_blocking<fs::path>([&] { return resolve_inside_library(folder, path, false); }));
    ReaderOpening opening { file->derived_from, folder, id, file->id, path };
    const std::string label = ZB_IPC_TRY(open_reader_window(app, opening));
    // A window that holds no opened book leaves the reading state as it was.
    if (!reader_session_holds_book(app, label))
        return ipc::Reply(nullptr);

    // Opening a finished book again keeps it finished, and its progress is written back unchanged.
    // A book with no state yet becomes "reading" without progress.
    const bool finished = book.reading_state && book.reading_state->status == library::ReadingStatus::finished;
    const std::optional<double> progress = book.reading_state ? book.reading_state->progress : std::nullopt;
    auto recorded = ipc::with_library_write<bool>(app, [&](library::LibraryHandle& h) -> library::LibResult<bool> {
        // A read-only library is no error: false means nothing was written, so nothing is
        // announced either.
        if (h.read_only())
            return false;
        ZB_TRY(library::mark_reading_now(h, id, finished ? library::ReadingStatus::finished : library::ReadingStatus::reading, progress));
        return true;
    });
    if (!recorded)
        std::fprintf(stderr, "reading state not recorded: %s\n", recorded.error().message.c_str());
    else if (recorded.value())
        announce_library_invalidated(app);
    return ipc::Reply(nullptr);
}

// Unlike the other two commands, this one requires a file id and passes on the resolved path, so
// that file must exist.
ipc::Answer zerez_open_system(ipc::Call& call)
{
    auto id = ZB_TRY(ipc::int64_arg(call, "id"));
    auto file_id = ZB_TRY(ipc::int64_arg(call, "file"));
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    auto book = ZB_IPC_TRY(load_book(app, id));
    const library::FileRecord* file = system_open_file(book.files, file_id);
    if (!file)
        return failed(invalid("no such file"));
    const fs::path folder = ZB_IPC_TRY(library_folder(app));
    const fs::path path = ZB_IPC_TRY(library_file_path(folder, file->path));
    ZB_IPC_TRY(ipc::run_blocking<bool>([&]() -> IpcResult<bool> {
        const fs::path real = ZB_TRY(resolve_inside_library(folder, path, true));
        std::error_code ec;
        // Links are already resolved, so this turns away folders and special files; they get the
        // same answer as a path outside the library.
        if (!fs::is_regular_file(fs::status(real, ec)) || ec)
            return platform::err(outside_library());
        (void)fs::status(real, ec);
        if (ec)
            return platform::err(ipc::ipc_error_new(IpcErrorKind::Internal, ec.message()));
        if (auto opened = app.open_with_system(real.string()); !opened)
            return platform::err(ipc::ipc_error_new(IpcErrorKind::Internal, opened.error()));
        return true;
    }));
    return ipc::Reply(nullptr);
}

ipc::Answer zerez_reveal(ipc::Call& call)
{
    auto id = ZB_TRY(ipc::int64_arg(call, "id"));
    auto file_id = ZB_TRY(opt_int64_arg(call, "file"));
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    auto book = ZB_IPC_TRY(load_book(app, id));
    const library::FileRecord* file = reveal_file(book.files, file_id);
    if (!file)
        return failed(invalid("no such file"));
    const fs::path folder = ZB_IPC_TRY(library_folder(app));
    const fs::path path = ZB_IPC_TRY(library_file_path(folder, file->path));
    ZB_IPC_TRY(ipc::run_blocking<bool>([&]() -> IpcResult<bool> {
        const fs::path real = ZB_TRY(resolve_inside_library(folder, path, false));
        std::error_code ec;
        // symlink_status looks at the entry itself and exists(real) at what it leads to; both must
        // be there.
        if (!fs::exists(fs::symlink_status(path, ec)) || !fs::exists(real, ec))
            return platform::err(ipc::ipc_error_new(IpcErrorKind::Internal, "path doesn't exist"));
        // The joined path is shown, not the resolved one, so a link is shown at its place in the
        // library and not at its target.
        if (auto shown = app.reveal(path.string()); !shown)
            return platform::err(ipc::ipc_error_new(IpcErrorKind::Internal, shown.error()));
        return true;
    }));
    return ipc::Reply(nullptr);
}

} // namespace app::zerez::commands
