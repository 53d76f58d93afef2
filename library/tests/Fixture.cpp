/*
 * Prepares the ground for the library tests: a temporary folder that removes itself, a new library
 * inside it, and bare rows for books and files. A library that cannot be opened or a row that
 * cannot be inserted throws, so the test stops at its setup instead of failing later on a
 * misleading check. File rows are built from the file just written, which keeps database and disk
 * in step.
 */
#include "Fixture.h"

#include "library/Files.h"
#include "library/Names.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace library::test {

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the path is
    // known only after the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zblib-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Gives the owner full rights on the folder again, since a test may have taken them away and
    // the removal would then fail. Errors go into ec because a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

LibraryHandle new_library(const std::filesystem::path& folder, std::optional<LibraryNames> names)
{
    std::filesystem::create_directories(folder / ".zolvabooks");
    auto h = open_library_db(folder, "1.0.0-test", OpenMode::normal, names);
    if (!h)
        throw std::runtime_error(display_library_error(h.error()));
    return std::move(h).value();
}

int64_t insert_book(sql::Connection& c, const std::string& title)
{
    // ?3 is used twice, so a new book has equal times for added and modified.
    auto r = sql::execute(c, "INSERT INTO books(uid, title, added_at, modified_at) VALUES (?1, ?2, ?3, ?3)", random_hex(16),
        title, std::string("2024-05-01T09:30:00.000Z"));
    if (!r)
        throw std::runtime_error(r.error().message);
    // This is the last insert on this connection, so it has to be read before another one runs.
    return c.last_insert_rowid();
}

int64_t insert_file(LibraryHandle& h, int64_t book_id, const std::string& rel_path, const std::string& bytes, const std::string& format)
{
    // rel_path must be one that join_rel_path accepts, because the result is used without a check.
    auto full = *join_rel_path(h.folder, rel_path);
    write_file(full, bytes);
    // Examined after the write, so that the size and time in the row are those of the file on
    // disk.
    PathFacts f = examine(full);
    PathKeys k = stem_key_of_path(rel_path);
    auto r = sql::execute(h.writer,
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        random_hex(16), book_id, format, rel_path, k.path_key, k.stem_key, static_cast<int64_t>(f.size), f.mtime_ms,
        sha256_hex(bytes), std::string("2024-05-01T09:30:00.000Z"));
    if (!r)
        throw std::runtime_error(r.error().message);
    return h.writer.last_insert_rowid();
}

} // namespace library::test
