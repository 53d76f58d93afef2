/*
 * Declares the size limits and the calls for storing a digest and for listing books to sync.
 */
#pragma once
// The chapter digest cache of the recap, and the book list of reading sync.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

inline constexpr std::size_t MAX_CHAPTER_KEY_BYTES = 1024;
inline constexpr std::size_t MAX_MODEL_BYTES = 128;
inline constexpr std::size_t MAX_PROMPT_VERSION_BYTES = 64;
// Counted in code points after trimming, not in bytes like the limits above.
inline constexpr std::size_t MAX_DIGEST_CHARS = 20000;

// A file id without a row gives book_not_found.
[[nodiscard]] LibResult<void> store_chapter_digest(LibraryHandle& h, int64_t file_id, const std::string& chapter_key,
    const std::string& model, const std::string& prompt_version, const std::string& chapter_text, const std::string& digest,
    const Clock& clock = system_clock());

// The author is the first by position; identifiers come ordered by type, then value.
struct ReadingSyncBook {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> author;
    std::vector<Identifier> identifiers;
    std::optional<ReadingState> reading_state;
};

// Without ids it takes books being read or finished; trashed books are left out either way.
[[nodiscard]] LibResult<std::vector<ReadingSyncBook>> zerez_for_reading_sync(LibraryHandle& h,
    const std::optional<std::vector<int64_t>>& ids);

} // namespace library
