#pragma once
// A new book row with its people, series, tags, languages, identifiers,
// original title, place in the hand-sorted order and one provenance row per
// filled field. Runs inside the caller's transaction or savepoint; the files,
// covers and reading data are the caller's to add.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

inline constexpr uint8_t MAX_RATING = 10;

struct InsertBookOptions {
    std::optional<std::string> uid;
    std::optional<std::string> added_at, modified_at, trashed_at;
    std::optional<bool> comic_rtl;
    std::optional<uint64_t> comic_pages;
};

// The source that a field's provenance names instead of the default one.
struct FieldSource {
    std::string field;
    ProvenanceSource source = ProvenanceSource::file;
};

[[nodiscard]] LibResult<int64_t> insert_book(sql::Connection& c, const BookMeta& meta, ProvenanceSource default_source,
    const std::vector<FieldSource>& overrides, const InsertBookOptions& options, const Clock& clock = system_clock());

// The fields a record fills, named as provenance names them, in their fixed order.
std::vector<std::string> filled_meta_fields(const BookMeta& meta);

[[nodiscard]] LibResult<void> record_field_provenance(sql::Connection& c, int64_t book_id, std::string_view field,
    ProvenanceSource source);

} // namespace library
