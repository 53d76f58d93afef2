#pragma once
// A ZIP book (EPUB, zipped FictionBook, CBZ) opened under ReaderLimits.
// Every size and ratio test runs on the central directory before anything is
// inflated, and each read stops one byte past its cap, so an entry whose
// headers understate its size is caught while it is being inflated.

#include "reader/ArchiveSource.h"
#include "reader/Bytes.h"
#include "reader/Error.h"
#include "reader/Limits.h"
#include "reader/Zip.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reader {

struct ArchiveEntry {
    std::string name;             // UTF-8, or the stored bytes read as code page 437
    std::uint64_t size = 0;       // declared uncompressed size
    std::uint64_t compressed = 0; // compressed size
    bool encrypted = false;
};

// Immutable after opening; shared by whoever holds it and safe to read from
// several threads at once.
class BookArchive {
public:
    const std::vector<ArchiveEntry>& entries() const { return m_entries; }

    // File entries only (no folders, no links); of equal names the later entry.
    const std::unordered_map<std::string, std::size_t>& names() const { return m_names; }

    // The entry index of an exact name.
    std::optional<std::size_t> find(std::string_view name) const;

    // max(ratio floor, max(compressed, 1) x max ratio), saturating.
    std::uint64_t entry_cap(std::size_t index) const;

private:
    friend ReaderResult<std::shared_ptr<const BookArchive>> open_archive(ArchiveSource, const ReaderLimits&);
    friend ReaderResult<Bytes> archive_read_entry_capped(const BookArchive&, std::size_t, std::uint64_t);
    friend ReaderResult<Bytes> archive_read_entry(const BookArchive&, std::size_t, std::uint64_t);

    // At most max_out bytes of the entry; any ZIP failure is corrupt.
    ReaderResult<ZipRead> inflate(std::size_t index, std::uint64_t max_out, std::uint64_t reserve) const;

    explicit BookArchive(ArchiveSource source)
        : m_source(std::move(source))
    {
    }

    ArchiveSource m_source;
    std::vector<ZipEntry> m_zip;
    std::vector<ArchiveEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_names;
    std::uint64_t m_max_ratio = 0;
    std::uint64_t m_ratio_floor = 0;
};

using BookArchivePtr = std::shared_ptr<const BookArchive>;

[[nodiscard]] ReaderResult<BookArchivePtr> open_archive(ArchiveSource source, const ReaderLimits& limits);

// open_book_file(path, max_file_bytes), then open_archive.
[[nodiscard]] ReaderResult<BookArchivePtr> open_archive_file(const std::filesystem::path& path,
    const ReaderLimits& limits);

// Refuses more than max_file_bytes, then open_archive.
[[nodiscard]] ReaderResult<BookArchivePtr> open_archive_bytes(std::shared_ptr<const Bytes> bytes,
    const ReaderLimits& limits);

// The whole entry, never more than min(cap, entry cap) bytes.
[[nodiscard]] ReaderResult<Bytes> archive_read_entry_capped(const BookArchive& archive, std::size_t index,
    std::uint64_t cap);

// The entry's first max bytes (all of it when shorter), under the entry cap.
// Used to sniff the start of an entry.
[[nodiscard]] ReaderResult<Bytes> archive_read_entry(const BookArchive& archive, std::size_t index,
    std::uint64_t max);

// Some indexed name ends in ".fb2", ASCII letter case ignored.
bool archive_has_fb2_entry(const BookArchive& archive);

} // namespace reader
