#pragma once
// Renaming one author, series or tag row for all its books. A new name whose
// key another row holds becomes a merge into that row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Names.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

struct RenameContext {
    std::string new_name; // cleaned
    std::string current_name;
    std::optional<std::string> current_sort;
    int64_t row_id = 0;
    std::string new_key;
    bool keep_in_order = true;
    std::optional<Placeholders> fallback_names;
    std::string time;
};

[[nodiscard]] LibResult<ChangeOutcome> rename_author(LibraryHandle& h, int64_t id, std::string_view new_name);
[[nodiscard]] LibResult<ChangeOutcome> rename_series(LibraryHandle& h, int64_t id, std::string_view new_name);
[[nodiscard]] LibResult<ChangeOutcome> rename_tag(LibraryHandle& h, int64_t id, std::string_view new_name);

[[nodiscard]] LibResult<ChangeOutcome> rename_author_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const RenameContext& ctx);
[[nodiscard]] LibResult<ChangeOutcome> rename_series_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const RenameContext& ctx);
[[nodiscard]] LibResult<ChangeOutcome> rename_tag_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const RenameContext& ctx);

struct OtherLanguageName {
    std::string name;
    std::optional<std::string> language;
    bool operator==(const OtherLanguageName&) const = default;
};
// The other-language names of the author whose name has this key.
[[nodiscard]] LibResult<std::vector<OtherLanguageName>> author_other_names(sql::Connection& c, std::string_view author_name);

} // namespace library
