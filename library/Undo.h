#pragma once
// The open library's in-memory undo history: for every recorded change the
// states of the books it touched, before and after, and side records for what
// a book's state cannot hold. The recording procedure and the history's
// access live in UndoHistory.h.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"

namespace library {

inline constexpr std::size_t UNDO_LIMIT = 100;
// Book changes and side records over all steps; the newest step is kept whatever its size.
inline constexpr std::size_t UNDO_ENTRY_LIMIT = 50000;

struct FilePosition {
    int64_t file_id = 0;
    std::string locator;
    std::optional<double> fraction;
    std::string updated_at;
    bool operator==(const FilePosition&) const = default;
};

struct BookSnapshot {
    int64_t id = 0;
    BookMeta meta;
    std::optional<std::string> cover, cover_fit, trashed_at;
    std::map<std::string, ProvenanceEntry> provenance; // by field
    std::vector<int64_t> collection_ids;               // ascending
    std::vector<FilePosition> positions;               // ascending by file id
    std::optional<ReadingState> reading_state;         // without its updated_at
    // An author's sort form is not compared: it belongs to the name row.
    bool operator==(const BookSnapshot& o) const;
};

enum class UndoKind : uint8_t {
    edit,
    tag_rename,
    tag_merge,
    tag_delete,
    cover,
    trash,
    restore,
    collection_add,
    collection_remove,
    collection_rename,
    collection_mark,
    collection_delete,
    not_duplicates,
    merge,
    reading_sync,
    list_import,
    book_info,
    remove_format,
    annotations,
    clippings_import,
    author_rename,
    author_merge,
    series_rename,
    series_merge,
    smart_collection_create,
    smart_collection_update,
};
const char* undo_kind_word(UndoKind k);

// A stored value of a row kept for undo.
using SqlCell = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

struct TableRows {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::vector<SqlCell>> rows;
    bool operator==(const TableRows&) const = default;
};

struct CollectionImage {
    int64_t id = 0;
    std::string uid, name, kind = "manual", book_kind = "book";
    std::optional<std::string> query;
    std::optional<int64_t> position;
    std::string created_at;
    std::optional<int64_t> cloth;
    std::optional<std::string> glyph;
    bool operator==(const CollectionImage&) const = default;
};

// Each side record states the action that undoes its part of a change.
struct CollectionRecord {
    int64_t collection_id = 0;
    std::optional<CollectionImage> restore, replaces; // no row to restore: delete the collection
    bool operator==(const CollectionRecord&) const = default;
};
struct TagNameRecord {
    int64_t tag_id = 0;
    std::string restore, replaces;
    bool operator==(const TagNameRecord&) const = default;
};
struct NameSortChange {
    int64_t id = 0;
    std::string restore_name;
    std::optional<std::string> restore_sort;
    std::string replaces_name;
    std::optional<std::string> replaces_sort;
    bool operator==(const NameSortChange&) const = default;
};
struct AuthorNameRecord : NameSortChange { };
struct SeriesNameRecord : NameSortChange { };
struct BookPairs {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    bool operator==(const BookPairs&) const = default;
};
struct RemoveNotDuplicates : BookPairs { };
struct AddNotDuplicates : BookPairs { };
// Rows of another table that named a removed book and were pointed at the
// book that took its place; undo points exactly these rows back.
struct CapturedReference {
    std::string table, column;
    std::vector<std::string> key_columns;
    std::vector<std::vector<SqlCell>> key_rows;
    bool operator==(const CapturedReference&) const = default;
};
struct RemovedBookRecord {
    int64_t book_id = 0;
    std::vector<TableRows> rows; // the book's own row first
    std::vector<CapturedReference> references;
    std::string title;
    std::optional<std::string> cover; // a cover file that undo needs kept
    bool operator==(const RemovedBookRecord&) const = default;
};
struct RemovedFileRecord {
    int64_t book_id = 0;
    std::string path;
    std::optional<std::string> trash_name; // its name in the library's trash folder
    std::vector<TableRows> rows;
    std::vector<int64_t> derived_ids;
    std::string book_title; // as it was when the file went
    bool operator==(const RemovedFileRecord&) const = default;
};
struct FileOwnerRecord {
    int64_t file_id = 0;
    int64_t give_back_to = 0, holder = 0;
    bool operator==(const FileOwnerRecord&) const = default;
};
struct OtherName {
    std::string name, key;
    std::optional<std::string> language;
    bool operator==(const OtherName&) const = default;
};
struct OtherNames {
    int64_t author_id = 0;
    std::vector<OtherName> names;
    std::vector<int64_t> book_ids;
    bool operator==(const OtherNames&) const = default;
};
struct RemoveOtherNames : OtherNames { };
struct AddOtherNames : OtherNames { };
struct AnnotationEntry {
    int64_t annotation_id = 0, book_id = 0;
    std::optional<TableRows> restore, replaces; // one row each; no row to restore: delete it
    bool operator==(const AnnotationEntry&) const = default;
};
struct AnnotationsRecord {
    std::vector<AnnotationEntry> entries;
    bool operator==(const AnnotationsRecord&) const = default;
};
struct ReadingActivityRecord {
    std::optional<TableRows> restore, remove; // reading_activity rows
    bool operator==(const ReadingActivityRecord&) const = default;
};

// The variant's index is the record's tag.
using UndoSideRecord = std::variant<CollectionRecord, TagNameRecord, AuthorNameRecord, SeriesNameRecord, RemoveNotDuplicates,
    AddNotDuplicates, RemovedBookRecord, RemovedFileRecord, FileOwnerRecord, RemoveOtherNames, AddOtherNames, AnnotationsRecord,
    ReadingActivityRecord>;

// before[i] and after[i] are the states of one book, in the order the change listed them.
struct UndoStep {
    UndoKind kind = UndoKind::edit;
    uint64_t sequence = 0;
    std::vector<BookSnapshot> before, after;
    std::optional<std::string> trash_entry;
    std::vector<UndoSideRecord> side_records;
};

struct UndoHistory {
    std::deque<UndoStep> undo; // oldest first
    std::vector<UndoStep> redo; // newest last
    uint64_t sequence = 0;     // the last number given
    // Empties both lists; numbers are never given twice.
    void clear()
    {
        undo.clear();
        redo.clear();
    }
};

std::optional<uint64_t> history_push(UndoHistory& h, UndoKind kind, std::vector<BookSnapshot> before, std::vector<BookSnapshot> after,
    std::vector<UndoSideRecord> side_records = {});
uint64_t history_append_capped(UndoHistory& h, UndoStep step);

[[nodiscard]] LibResult<std::optional<BookSnapshot>> read_book_snapshot(sql::Connection& c, int64_t book_id);

} // namespace library
