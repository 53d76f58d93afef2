#pragma once
// The collection store: the name rule, reading one collection, creating a
// manual one, its members, deleting a collection, and adding and removing
// books, each membership change and deletion recorded for undo.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

inline constexpr std::size_t MAX_COLLECTION_NAME_CHARS = 500;

struct CollectionRow {
    int64_t id = 0;
    std::string uid, name, kind;
    bool for_comics = false;
    std::optional<std::string> query;
    std::optional<int64_t> position;
    std::string created_at;
    std::optional<int64_t> cloth;
    std::optional<std::string> glyph;
    bool operator==(const CollectionRow&) const = default;
};

struct CollectionMark {
    std::optional<int64_t> cloth;
    std::optional<std::string> glyph;
    bool operator==(const CollectionMark&) const = default;
};

// Trimmed and in NFC; empty or above 500 characters is refused.
[[nodiscard]] LibResult<std::string> check_collection_name(std::string_view name);
[[nodiscard]] LibResult<std::optional<CollectionRow>> read_collection_row(sql::Connection& c, int64_t id);
[[nodiscard]] LibResult<CollectionRow> manual_collection(LibraryHandle& h, int64_t id);
[[nodiscard]] LibResult<int64_t> insert_collection(LibraryHandle& h, std::string_view name, bool for_comics);
// Members in collection order; none when the collection does not exist.
[[nodiscard]] LibResult<std::optional<std::vector<int64_t>>> collection_book_ids(LibraryHandle& h, int64_t id);
[[nodiscard]] LibResult<ChangeOutcome> delete_collection(LibraryHandle& h, int64_t id);
[[nodiscard]] LibResult<ChangeOutcome> add_zerez_to_collection(LibraryHandle& h, int64_t id, const std::vector<int64_t>& book_ids);
[[nodiscard]] LibResult<ChangeOutcome> remove_zerez_from_collection(LibraryHandle& h, int64_t id, const std::vector<int64_t>& book_ids);
// Cloth 1 to 8 and a known glyph word are kept; anything else is dropped.
CollectionMark parse_collection_glyph(std::optional<int64_t> cloth, const std::optional<std::string>& glyph);

CollectionImage collection_image(const CollectionRow& row);

} // namespace library
