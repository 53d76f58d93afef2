/*
 * Copies a library to another folder in passes that can be repeated: list the files, copy those
 * not yet recorded, then hash the copies. The passes share a CopiedFiles map that records a
 * finished copy by relative path with its hash, size and time, so a cancelled or failed pass can
 * run again without redoing that work. complete_library_copy repeats the steps for what has
 * changed since, removes copies whose source has gone, and writes the database last.
 */
#include "library/Move.h"

#include "library/Backup.h"
#include "library/Files.h"
#include "library/Folders.h"
#include "library/KillPoint.h"
#include "library/Library.h"
#include "library/Snapshot.h"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

// For reports such as mismatched_paths, not for opening files: where a backslash is an ordinary
// name character, the text differs from the real path.
std::string path_to_slash_text(const fs::path& p)
{
    std::string s = p.generic_string();
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

LibResult<MoveInventory> move_library_files(const fs::path& folder)
{
    MoveInventory inv;
    // Folders still to list, relative to the library folder. The empty path stands for the library
    // folder itself.
    std::vector<fs::path> stack { fs::path() };
    while (!stack.empty()) {
        fs::path rel = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder / rel, ec);
        if (ec)
            return platform::err(map_io_error(ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return platform::err(map_io_error(ec));
            std::string name = it->path().filename().string();
            // Temporary files are left out, but a name with ASIDE_PREFIX is kept even when it also
            // begins with the temporary prefix.
            if (name.rfind(TEMP_FILE_PREFIX, 0) == 0 && name.rfind(ASIDE_PREFIX, 0) != 0)
                continue;
            fs::path entry = rel.empty() ? fs::path(name) : rel / name;
            auto st = fs::symlink_status(it->path(), ec);
            if (ec)
                return platform::err(map_io_error(ec));
            // symlink_status does not follow links, so a link to a folder is never walked and a
            // cycle of links cannot trap the loop. Links are only listed, and the copy passes
            // below do not read them.
            if (fs::is_symlink(st)) {
                inv.links.push_back(entry);
                continue;
            }
            if (fs::is_directory(st)) {
                stack.push_back(entry);
                continue;
            }
            // The prefix test also covers names such as library.sqlite-wal. The database is left
            // out here because complete_library_copy writes it separately through write_backup.
            if (rel == DATA_FOLDER && (name == "library.lock" || name.rfind("library.sqlite", 0) == 0))
                continue;
            PathFacts f = examine(it->path());
            inv.files.push_back(MoveEntry { entry, f.size, f.mtime_ms });
            inv.total_bytes += f.size;
        }
    }
    // Directory iteration has no fixed order, so sorting makes the copy order repeatable.
    std::sort(inv.files.begin(), inv.files.end(), [](const MoveEntry& a, const MoveEntry& b) { return a.path < b.path; });
    return inv;
}

// Judges by size and time without reading the file. A record of 500 bytes at 1000 ms does not
// match an entry of 500 bytes at 2000 ms, so that file is copied again.
bool already_copied(const CopiedFiles& copied, const MoveEntry& e)
{
    auto it = copied.find(e.path);
    return it != copied.end() && it->second.size == e.size && it->second.modified == e.modified;
}

LibResult<CopyOutcome> copy_library_files(const fs::path& source, const fs::path& destination, const MoveInventory& inv,
    CopiedFiles& copied, const CancelTest& cancel, const ProgressSink& progress)
{
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return platform::err(map_io_error(ec));
    // The totals cover the whole inventory and skipped files count as done below, so a resumed
    // pass still ends at its full totals.
    MoveProgress p { 0, inv.files.size(), 0, inv.total_bytes, 0 };
    for (const auto& e : inv.files) {
        if (cancel && cancel())
            return CopyOutcome { CopyOutcome::cancelled, {} };
        if (!already_copied(copied, e)) {
            fs::path target = destination / e.path;
            fs::create_directories(target.parent_path(), ec);
            if (ec)
                return platform::err(map_io_error(ec));
            // The temporary file lies in the target's own folder so that the rename stays within
            // one file system. The final name appears only once the content and the time are
            // complete.
            fs::path temp = target.parent_path() / temp_file_name();
            TempFileGuard guard(temp);
            auto digest = copy_stream_hashed(source / e.path, temp, true);
            if (!digest)
                return platform::err(map_io_error(digest.error()));
            if (e.modified)
                if (auto r = set_mtime_ms(temp, *e.modified); !r)
                    return platform::err(map_io_error(r.error()));
            if (examine(target).exists)
                ::unlink(target.c_str());
            if (auto r = rename_with_retry(temp, target); !r)
                return platform::err(map_io_error(r.error()));
            guard.keep();
            // Recorded only after the rename, so a failure before this point makes the next pass
            // copy the file again. The hash comes from the copied stream, the size and time from
            // the inventory.
            copied[e.path] = CopiedFile { digest->sha256, e.size, e.modified };
            kill_point("move.copied");
        }
        ++p.files_done;
        p.bytes_done += e.size;
        if (progress)
            progress(p);
    }
    return CopyOutcome {};
}

LibResult<CopyOutcome> verify_library_copy(const fs::path& destination, const CopiedFiles& copied,
    const std::optional<std::vector<MoveEntry>>& subset, const CancelTest& cancel, const ProgressSink& progress)
{
    std::vector<std::pair<fs::path, CopiedFile>> todo;
    // With a subset, only paths that are also in the map are checked. A wanted path that was never
    // copied is passed over, not reported.
    if (subset) {
        std::set<fs::path> wanted;
        for (const auto& e : *subset)
            wanted.insert(e.path);
        for (const auto& kv : copied)
            if (wanted.count(kv.first))
                todo.push_back(kv);
    } else {
        todo.assign(copied.begin(), copied.end());
    }
    MoveProgress p { 0, todo.size(), 0, 0, 1 };
    for (const auto& kv : todo)
        p.bytes_total += kv.second.size;
    CopyOutcome out;
    for (const auto& [rel, c] : todo) {
        if (cancel && cancel())
            return CopyOutcome { CopyOutcome::cancelled, {} };
        auto d = file_sha256(destination / rel);
        // A copy that has disappeared counts as a mismatch and the pass goes on. Other read errors
        // end it.
        if (!d) {
            if (d.error() != std::errc::no_such_file_or_directory)
                return platform::err(map_io_error(d.error()));
            out.mismatched_paths.push_back(path_to_slash_text(rel));
        } else if (d->sha256 != c.sha256 || d->size != c.size) {
            out.mismatched_paths.push_back(path_to_slash_text(rel));
        }
        ++p.files_done;
        p.bytes_done += c.size;
        if (progress)
            progress(p);
    }
    if (!out.mismatched_paths.empty())
        out.kind = CopyOutcome::mismatched;
    return out;
}

LibResult<CopyOutcome> complete_library_copy(LibraryHandle& h, const fs::path& destination, CopiedFiles& copied)
{
    ZB_TRY(require_writable(h));
    if (folder_has_library(destination))
        return platform::err(LibraryError::invalid("the destination is a library already"));
    // Comes before the listing, so that files the snapshot writes in the library folder are part
    // of the inventory.
    if (h.snapshot.due)
        ZB_TRY(save_metadata_snapshot(h));
    MoveInventory inv = ZB_TRY(move_library_files(h.folder));
    MoveInventory pending;
    for (const auto& e : inv.files)
        if (!already_copied(copied, e)) {
            pending.files.push_back(e);
            pending.total_bytes += e.size;
        }
    ZB_TRY(copy_library_files(h.folder, destination, pending, copied, nullptr, nullptr));
    // Hashes only the files copied by this call. Copies from earlier passes rely on their map
    // entry and are not read again here.
    CopyOutcome verified = ZB_TRY(verify_library_copy(destination, copied, pending.files, nullptr, nullptr));
    if (verified.kind == CopyOutcome::mismatched)
        return verified;
    std::set<fs::path> present;
    for (const auto& e : inv.files)
        present.insert(e.path);
    // A file deleted or renamed since an earlier pass still has its old copy at the destination.
    // That copy is removed together with its map entry.
    for (auto it = copied.begin(); it != copied.end();) {
        if (!present.count(it->first)) {
            ::unlink((destination / it->first).c_str());
            it = copied.erase(it);
        } else {
            ++it;
        }
    }
    kill_point("move.before_database");
    // The database goes last: folder_has_library is tested at the start, and a failure or mismatch
    // before this line returns without having written it.
    ZB_TRY(write_backup(h.writer, destination / DATA_FOLDER, "library.sqlite"));
    return CopyOutcome {};
}

} // namespace library
