#pragma once
// The rows beside a book's row: people, series, tags, languages and
// identifiers, field provenance, and the reading state. All run inside the
// caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

[[nodiscard]] LibResult<void> write_book_links(sql::Connection& c, int64_t book_id, const BookMeta& meta);
// The same for a book row inserted just now, which has no link rows to clear;
// each clearing statement would cost a full trigger and search-index round.
[[nodiscard]] LibResult<void> write_new_book_links(sql::Connection& c, int64_t book_id, const BookMeta& meta);
// The same rows for a book whose stored metadata is `before`: link tables
// whose rows would come out the same are left as they are, which spares the
// search-text triggers of an edit that touched one list only.
[[nodiscard]] LibResult<void> write_changed_book_links(sql::Connection& c, int64_t book_id, const BookMeta& before, const BookMeta& meta);
[[nodiscard]] LibResult<void> write_book_original(sql::Connection& c, int64_t book_id, const BookMeta& meta);
std::optional<std::string> meta_match_key(const BookMeta& meta);

[[nodiscard]] LibResult<void> record_provenance(sql::Connection& c, int64_t book_id, const ProvenanceEntry& entry);
[[nodiscard]] LibResult<void> update_provenance_for_edit(sql::Connection& c, int64_t book_id,
    const std::vector<Identifier>& identifiers_before, const std::vector<std::string>& changed_fields);

[[nodiscard]] LibResult<void> write_reading_state(sql::Connection& c, int64_t book_id, const std::optional<ReadingState>& state,
    bool exact_start, const Clock& clock = system_clock());
// The status an edit gives a book; true when anything was written.
[[nodiscard]] LibResult<bool> apply_status_rule(sql::Connection& c, int64_t book_id, ReadingStatus status,
    const Clock& clock = system_clock());

} // namespace library
