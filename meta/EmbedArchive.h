#pragma once
// ZIP handling of metadata embedding: an input archive held in memory, read
// under one read budget with size and ratio caps, and a new archive written
// into memory with fixed entry times, raw copies of kept entries.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"
#include "reader/Limits.h"

namespace meta {

enum class EmbedError : std::uint8_t {
    unreadable = 0,
    missing_part = 1,
    bad_xml = 2,
    drm = 3,
    unsupported = 4,
    too_large = 5,
    disk_full = 6,
    io_failed = 7,
};

template <class T>
using EmbedResult = platform::Result<T, EmbedError>;

inline constexpr std::uint64_t kMaxEmbedEntries = 8192;
inline constexpr std::uint64_t kEmbedReadBudget = 134217728; // 128 MiB
inline constexpr std::uint64_t kEmbedPartCap = 16777216;     // 16 MiB

// Nothing when a piece is "..".
[[nodiscard]] std::optional<std::string> normalize_entry_path(std::string_view name);
[[nodiscard]] bool has_empty_or_parent_segment(std::string_view path);
// A ComicInfo.xml at the root or one folder deep that the comic rewrite replaces.
[[nodiscard]] bool is_comicinfo_entry(std::string_view name);

struct EmbedEntry {
    std::string name; // UTF-8, or decoded from code page 437
    bool folder = false;
    bool encrypted = false;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
};

class EmbedArchive {
public:
    // Refuses more than 8192 entries and a name given twice.
    static EmbedResult<std::unique_ptr<EmbedArchive>> open(std::span<const std::uint8_t> bytes);
    ~EmbedArchive();

    const std::vector<EmbedEntry>& entries() const { return m_entries; }

    // Capped by `cap`, the remaining budget and 100 x the compressed size
    // (at least 1 MiB); reads at most one byte past the cap.
    EmbedResult<std::vector<std::uint8_t>> read(std::size_t index, std::uint64_t cap);

    // The first entry whose normalised name matches; nothing when none does.
    EmbedResult<std::optional<std::vector<std::uint8_t>>> find_ignoring_case(std::string_view path,
        std::uint64_t cap);
    EmbedResult<std::optional<std::vector<std::uint8_t>>> find_exact(std::string_view path);

    std::uint64_t budget_left() const { return m_budget; }

private:
    friend class EmbedWriter;
    EmbedArchive() = default;
    struct Zip;
    std::unique_ptr<Zip> m_zip;
    std::vector<EmbedEntry> m_entries;
    std::uint64_t m_budget = kEmbedReadBudget;
};

// A new archive in memory. Entries written here carry the DOS time
// 1980-01-01 00:00:00; copied entries keep their raw compressed data.
class EmbedWriter {
public:
    // `reserve` is the expected size of the new archive.
    static EmbedResult<std::unique_ptr<EmbedWriter>> create(std::size_t reserve = 0);
    ~EmbedWriter();

    EmbedResult<bool> add(std::string_view name, std::vector<std::uint8_t> bytes, bool stored);
    EmbedResult<bool> copy_raw(EmbedArchive& from, std::size_t index);
    // `disk_full` when storage ran out, `io_failed` for any other failure.
    EmbedResult<std::vector<std::uint8_t>> finish();

private:
    EmbedWriter() = default;
    struct Zip;
    std::unique_ptr<Zip> m_zip;
    std::size_t m_reserve = 0;
};

} // namespace meta
