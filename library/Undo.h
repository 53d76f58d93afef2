#pragma once
// The open library's in-memory undo history: the states of the books a change
// touched, before and after. Only the part the book writers need lives here.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"

namespace library {

inline constexpr std::size_t UNDO_LIMIT = 100;

struct FilePosition {
    int64_t file_id = 0;
    std::string locator;
    std::optional<double> fraction;
    bool operator==(const FilePosition&) const = default;
};

struct BookSnapshot {
    int64_t id = 0;
    BookMeta meta;
    std::optional<std::string> cover, cover_fit, trashed_at;
    std::vector<std::pair<int64_t, std::optional<int64_t>>> collections; // (collection id, position)
    std::vector<FilePosition> positions;
    std::optional<ReadingState> reading_state; // without its updated_at
    bool operator==(const BookSnapshot&) const = default;
};

enum class UndoKind : uint8_t { edit, tag_rename, tag_merge, tag_delete };

struct UndoStep {
    UndoKind kind = UndoKind::edit;
    uint64_t sequence = 0;
    std::vector<BookSnapshot> before, after;
    std::optional<std::string> trash_entry;
};

struct UndoHistory {
    std::deque<UndoStep> undo;
    std::vector<UndoStep> redo;
    uint64_t sequence = 0;
    void clear()
    {
        undo.clear();
        redo.clear();
    }
};

std::optional<uint64_t> history_push(UndoHistory& h, UndoKind kind, std::vector<BookSnapshot> before, std::vector<BookSnapshot> after);

[[nodiscard]] LibResult<std::optional<BookSnapshot>> read_book_snapshot(sql::Connection& c, int64_t book_id);

} // namespace library
