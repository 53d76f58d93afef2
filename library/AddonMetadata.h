#pragma once
// Applying what metadata add-ons found: fields, covers and other-language
// author names, credited to the add-on, as one undoable step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/BookEdit.h"
#include "library/Error.h"
#include "library/Timestamp.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

// Which add-on produced a value, and when.
struct AddonSource {
    std::string addon_id;
    std::string at; // stored time text
};

struct OtherNameEntry {
    std::string author; // as the book lists the author
    std::string name;
    std::optional<std::string> language;
};

struct AddonCover {
    std::string bytes;
    std::string type; // declared picture type
};

struct AddonBookUpdate {
    int64_t book_id = 0;
    BookEdit edit; // its metadata fields only; a reading status is not applied
    std::vector<OtherNameEntry> other_names;
    std::optional<AddonCover> cover;
    std::optional<AddonSource> source; // absent: the run's source
};

// 1 to 100 bytes of 2 to 6 dot-separated labels of a-z, 0-9 and "-", none
// beginning or ending with "-".
bool valid_addon_id(std::string_view text);

[[nodiscard]] LibResult<ChangeOutcome> apply_addon_metadata(LibraryHandle& h, const AddonSource& source,
    const std::vector<AddonBookUpdate>& updates, const Clock& clock = system_clock());

} // namespace library
