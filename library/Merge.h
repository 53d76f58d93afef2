#pragma once
// Merging two to ten library entries of one book into the first: the others'
// files move to it, their rows go, and each field comes from the book the
// user picked for it. One transaction, one undoable step.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"
#include "library/Undo.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

inline constexpr std::size_t MAX_MERGED_BOOKS = 10;

// For each field, an index into the request's ids (0: the kept book).
struct BookMergePick {
    uint32_t title = 0, authors = 0, series = 0, publisher = 0, published = 0, isbn = 0, description = 0, cover = 0;
};

// A converted file that another converted file of its format makes redundant.
struct RedundantFile {
    std::string path, sha256;
    int64_t id = 0, size = 0, mtime_ms = 0;
    bool operator==(const RedundantFile&) const = default;
};

// Where the merge finds the picture of a book whose list row shows a cover
// it does not own: the cover cache by key, or the picture inside a file. The
// metadata code installs both; without them no picture is found.
struct MergeCoverSource {
    std::function<std::optional<std::string>(std::string_view key)> cached;
    std::function<std::optional<std::string>(const std::filesystem::path& file)> embedded;
};
void set_merge_cover_source(MergeCoverSource source);

[[nodiscard]] LibResult<std::vector<RedundantFile>> redundant_derived_files(sql::Connection& c, const std::vector<int64_t>& ids);
BookMeta merged_metadata(const std::vector<BookMeta>& metas, const BookMergePick& pick);
std::optional<ReadingState> merged_reading_state(const std::vector<BookSnapshot>& snapshots);

// The touched books: the kept one marked changed, the merged ones removed.
[[nodiscard]] LibResult<ChangeOutcome> merge_zerez(LibraryHandle& h, const std::vector<int64_t>& ids, const BookMergePick& pick,
    const Clock& clock = system_clock());

} // namespace library
