#pragma once
// Making a library, in place, out of a folder that already holds books.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/Library.h"
#include "library/Snapshot.h"

namespace library {

struct AdoptionPlan {
    std::vector<BookFileRead> reads;
    std::optional<std::string> snapshot;
};

[[nodiscard]] LibResult<std::pair<LibraryHandle, RestoreSummary>> adopt_library_folder(const std::filesystem::path& folder,
    const std::string& app_version, OpenMode mode, const std::optional<LibraryNames>& names, bool keep_in_order,
    const AdoptionPlan& plan);

} // namespace library
