#pragma once
// Applying a book list imported through an add-on tool: tags, identifiers,
// shelves (manual collections, made when missing), a rating where none is
// set, the favourite mark, and reading states moved by the planning rules;
// nothing is ever removed. One transaction, one undo step.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/Book.h"
#include "library/Names.h"
#include "library/ReadingPlan.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

struct ListEnrichment {
    std::vector<std::string> tags;
    std::vector<std::string> collections; // manual collection names
    std::vector<Identifier> identifiers;
    std::optional<uint8_t> rating; // 0 counts as none
    bool favourite = false;
};

struct ListImportRequest {
    std::vector<int64_t> book_ids; // repeats allowed
    std::unordered_map<int64_t, ListEnrichment> enrichments;
    std::unordered_map<int64_t, ReadingUpdate> updates;
    ReadingOrigin origin;
    std::vector<int64_t> overwrite; // books whose conflicting update may be applied
    bool keep_in_order = false;     // files follow the metadata
    std::optional<Placeholders> names;
    std::optional<std::string> source_addon;
    uint64_t now_ticks = 0;
    std::string now_text;
};

[[nodiscard]] LibResult<ChangeOutcome> apply_list_import(LibraryHandle& h, const ListImportRequest& request);

} // namespace library
