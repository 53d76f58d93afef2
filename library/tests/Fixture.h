#pragma once
// Shared pieces of the library tests: a temporary folder and a few rows.

#include <filesystem>
#include <optional>
#include <string>

#include "library/Library.h"

namespace library::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& p) const { return m_path / p; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

// A new library in `folder` (created with its data folder), opened writable.
LibraryHandle new_library(const std::filesystem::path& folder, std::optional<LibraryNames> names = std::nullopt);

// Inserts a bare book and returns its id.
int64_t insert_book(sql::Connection& c, const std::string& title);
// Inserts a files row for a file written into the library folder.
int64_t insert_file(LibraryHandle& h, int64_t book_id, const std::string& rel_path, const std::string& bytes,
    const std::string& format = "epub");

template <class T>
T ok(LibResult<T> r)
{
    if (!r)
        throw std::runtime_error(display_library_error(r.error()));
    if constexpr (!std::is_void_v<T>)
        return std::move(r).value();
}

} // namespace library::test
