/*
 * Adds and removes a book's rows in files, and writes and checks converted files. Recording a
 * converted file or deleting a row also raises the book's revision through count_change, while
 * insert_file_row alone leaves the books row as it is. These steps are separate statements and no
 * transaction is begun here, so a caller who needs them to succeed or fail together must hold one
 * open.
 */
#include "library/FileRows.h"

#include "library/Names.h"
#include "library/SetAside.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

namespace {

// Raises the revision and reads the new number back in one statement through RETURNING. No row
// coming back means no book has this id, which is reported as an error.
LibResult<int64_t> count_change(sql::Connection& c, int64_t book_id, const Clock& clock)
{
    auto st = ZB_TRY(c.cached("UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1 RETURNING revision"));
    st->bind(1, book_id).bind(2, now_text(clock));
    if (!ZB_TRY(st->step()))
        return platform::err(LibraryError(sql::no_row_error()));
    // Read before the statement runs on, since SQLite's column values last only until the next
    // step.
    const int64_t revision = st->i64(0);
    ZB_TRY(st->run());
    return revision;
}

} // namespace

LibResult<int64_t> insert_file_row(sql::Connection& c, const NewFileRow& row, const Clock& clock)
{
    const PathKeys keys = stem_key_of_path(row.path);
    const std::string now = now_text(clock);
    ZB_TRY(sql::execute(c,
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, origin_path, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        row.uid ? *row.uid : random_hex(16), row.book_id, row.format, row.path, keys.path_key, keys.stem_key, row.size, row.mtime_ms,
        row.sha256, row.origin_path, row.added_at.value_or(now)));
    return c.last_insert_rowid();
}

fs::path temp_path_beside(const fs::path& target) { return target.parent_path() / temp_file_name(); }

IoResult<WrittenFile> write_new_file(std::span<const uint8_t> bytes, const fs::path& path, bool flush)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return platform::err(last_os_error());
    auto fail = [&]() -> IoResult<WrittenFile> {
        // Taken before close, which may set errno itself.
        auto e = last_os_error();
        ::close(fd);
        return platform::err(e);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        // write may accept fewer bytes than it was offered, so the loop carries on from done.
        done += static_cast<std::size_t>(n);
    }
    if (flush && ::fsync(fd) != 0)
        return fail();
    // Some file systems report a delayed write error only at close, so its result counts too.
    if (::close(fd) != 0)
        return platform::err(last_os_error());
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return WrittenFile { hex_encode(std::span<const uint8_t>(digest, len)), static_cast<int64_t>(bytes.size()) };
}

LibResult<int64_t> record_derived_file(sql::Connection& c, int64_t book_id, int64_t source_file_id, const std::string& format,
    const std::string& rel_path, const fs::path& abs_path, const std::string& sha256, int64_t size, const Clock& clock)
{
    PathFacts facts = examine(abs_path, true);
    NewFileRow row;
    row.format = format;
    row.path = rel_path;
    row.sha256 = sha256;
    row.book_id = book_id;
    row.size = size;
    row.mtime_ms = facts.exists ? facts.mtime_ms : 0;
    const int64_t id = ZB_TRY(insert_file_row(c, row, clock));
    // insert_file_row does not write derived_from, so the link to the source is set once the new
    // id is known.
    ZB_TRY(sql::execute(c, "UPDATE files SET derived_from = ?2 WHERE id = ?1", id, source_file_id));
    return count_change(c, book_id, clock);
}

LibResult<std::vector<bool>> derived_files_matching(const fs::path& library_folder, const std::vector<DerivedFileEntry>& entries)
{
    std::vector<bool> flags;
    flags.reserve(entries.size());
    for (const auto& e : entries) {
        auto full = join_rel_path(library_folder, e.path);
        // Pushes one flag per entry in the same order, so flags and entries can be read side by
        // side. A path that join_rel_path refuses counts as not matching, while a failed hash
        // check ends the whole call.
        flags.push_back(full ? ZB_TRY(file_hash_matches(*full, e.sha256)) : false);
    }
    return flags;
}

std::optional<DerivedFileEntry> reusable_derived_file(const std::vector<DerivedFileEntry>& entries, const std::vector<bool>& flags,
    const fs::path& library_folder)
{
    if (entries.empty())
        return std::nullopt;
    if (!flags.empty() && flags.front())
        return entries.front();
    auto full = join_rel_path(library_folder, entries.front().path);
    if (!full)
        return std::nullopt;
    struct stat st {};
    // lstat does not follow links, so even a dangling link still occupies the place. Only ENOENT
    // shows that the file is gone; after another error, such as denied access, nothing is offered
    // for reuse.
    if (::lstat(full->c_str(), &st) != 0 && errno == ENOENT)
        return entries.front();
    return std::nullopt;
}

LibResult<int64_t> delete_file_row(sql::Connection& c, int64_t file_id, int64_t book_id, const Clock& clock)
{
    ZB_TRY(sql::execute(c, "DELETE FROM files WHERE id = ?1", file_id));
    return count_change(c, book_id, clock);
}

} // namespace library
