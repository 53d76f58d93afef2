/*
 * Adds up the files of a library folder, finds the free space on a volume and fetches the open
 * library's book counts per language. walk carries one LibraryUsage record through the whole
 * recursion and stops at the first error, so a caller gets full totals or an error. The walk does
 * not fill the free field; library_usage_json writes that key only when it has a value.
 */
#include "app/settings/LibraryUsage.h"

#include <cerrno>

#include <sys/statvfs.h>

#include "app/settings/Blocking.h"

namespace app::settings {

namespace {

namespace fs = std::filesystem;

ipc::IpcError listing_error(const std::error_code& ec)
{
    std::string_view code = "library.io";
    if (ec.value() == EROFS)
        code = "library.read_only";
    else if (ec.value() == ENOSPC || ec.value() == EDQUOT)
        code = "library.disk_full";
    return ipc::ipc_error_from_library_code(code, ec.message());
}

// Tested at every level and for folders too, so a leftover temporary folder is passed over with
// all it holds.
bool skipped_temp(const std::string& name)
{
    return name.starts_with(".zolvabooks-tmp-") && !name.starts_with(".zolvabooks-tmp-aside-");
}

// Only a .zolvabooks folder directly under the root is Hidden; one deeper down is Below, and a
// library.sqlite in it counts like any other file.
enum class Level { Top, Hidden, Below };

platform::Result<void, ipc::IpcError> walk(const Path& dir, Level level, LibraryUsage& u)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return platform::err(listing_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        if (skipped_temp(name))
            continue;
        // symlink_status looks at the link itself, so a link to a parent folder cannot send the
        // walk round in circles.
        auto st = entry.symlink_status(ec);
        if (ec)
            return platform::err(listing_error(ec));
        if (fs::is_symlink(st)) {
            ++u.links;
            continue;
        }
        if (fs::is_directory(st)) {
            ZB_TRY(walk(entry.path(), level == Level::Top && name == ".zolvabooks" ? Level::Hidden : Level::Below, u));
            continue;
        }
        // The database, its journals and the lock file are the library's own.
        if (level == Level::Hidden && (name == "library.lock" || name.starts_with("library.sqlite")))
            continue;
        auto size = entry.file_size(ec);
        if (ec)
            return platform::err(listing_error(ec));
        ++u.files;
        u.bytes += size;
    }
    // A failed increment sets ec and leaves the end iterator, so the loop simply stops; without
    // this test a partial total would pass as complete.
    if (ec)
        return platform::err(listing_error(ec));
    return {};
}

} // namespace

ipc::IpcError no_library_open()
{
    return ipc::ipc_error_with(ipc::IpcErrorKind::Conflict, "no library is open", ipc::AppErrorCode::LibraryNotOpen);
}

platform::Result<LibraryUsage, ipc::IpcError> measure_library_folder(const Path& folder)
{
    LibraryUsage u;
    ZB_TRY(walk(folder, Level::Top, u));
    return u;
}

std::optional<std::uint64_t> volume_free_space(const Path& path)
{
    Path p = path;
    while (true) {
        std::error_code ec;
        if (fs::exists(p, ec)) {
            struct statvfs st {};
            if (::statvfs(p.c_str(), &st) != 0)
                return std::nullopt;
            // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Widening
            // first keeps the product in 64 bits.
            return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        }
        // Ends the climb at the root, or at the empty path that a relative one shrinks to.
        if (!p.has_relative_path() || p.parent_path() == p)
            return std::nullopt;
        p = p.parent_path();
    }
}

platform::Json library_usage_json(const LibraryUsage& u)
{
    platform::Json j = { { "bytes", u.bytes }, { "files", u.files }, { "links", u.links } };
    if (u.free)
        j["free"] = *u.free;
    return j;
}

platform::Result<std::vector<LanguageCount>, ipc::IpcError> library_language_counts(ipc::AppHandle& app)
{
    auto library = settings_host(app).library;
    return run_blocking<std::vector<LanguageCount>>(
        [library]() -> platform::Result<std::vector<LanguageCount>, ipc::IpcError> {
            if (!library)
                return platform::err(no_library_open());
            return library->book_language_counts();
        });
}

} // namespace app::settings
