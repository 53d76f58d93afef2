/*
 * Declares book metadata writes at two levels: calls that take the LibraryHandle, and calls that
 * take a bare sql::Connection. update_book_meta is of the second sort and is run inside a
 * transaction its caller has opened, so its row changes commit or roll back with the caller's
 * other writes. Failures come back as LibResult, and nodiscard makes the compiler warn when one is
 * dropped.
 */
#pragma once
// The write path of book metadata: one edit applied to many books in one
// transaction, with provenance, revision counting, renames and an undo step.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/BookEdit.h"
#include "library/Error.h"
#include "library/Location.h"
#include "library/Timestamp.h"
#include "library/Undo.h"

namespace library {

struct LibraryHandle;

enum class ChangeKind : uint8_t { changed, trashed, restored, removed };

struct BookChange {
    int64_t book_id = 0;
    int64_t revision = 0;
    ChangeKind kind = ChangeKind::changed;
    bool operator==(const BookChange&) const = default;
};

struct BookEditOutcome {
    // Empty when the edit has no undo step to point to, so test it before use.
    std::optional<uint64_t> undo_sequence;
    std::vector<BookChange> changed;
};

using ProvenanceMaker = std::function<ProvenanceEntry(std::string_view field)>;
ProvenanceMaker user_edit_provenance(std::string at);

[[nodiscard]] LibResult<BookEditOutcome> apply_book_edit(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& book_ids,
    const BookEdit& edit, const ProvenanceMaker& provenance, const Clock& clock = system_clock());
[[nodiscard]] LibResult<BookEditOutcome> apply_book_edit_now(LibraryHandle& h, const std::vector<int64_t>& book_ids,
    const BookEdit& edit, const Clock& clock = system_clock());

[[nodiscard]] LibResult<void> update_book_meta(sql::Connection& c, int64_t book_id, const BookMeta& old_meta,
    const BookMeta& new_meta, bool keep_in_order, const std::optional<Placeholders>& names, const Clock& clock = system_clock());
// Takes the new metadata first, while update_book_meta takes the old first. Both parameters have
// the same type, so swapped arguments still compile.
std::vector<const char*> diff_book_meta(const BookMeta& new_meta, const BookMeta& old_meta);
[[nodiscard]] LibResult<void> bump_book_revision(sql::Connection& c, int64_t book_id);
[[nodiscard]] LibResult<bool> read_keep_in_order(LibraryHandle& h);
[[nodiscard]] LibResult<void> queue_book_renames(sql::Connection& c, int64_t book_id, const Clock& clock = system_clock());

} // namespace library
