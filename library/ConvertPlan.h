#pragma once
// Planning one book's conversion: which file it converts from, with what the
// converters need to know of the book. Reads only; opens no file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/ConvertSource.h"
#include "library/Error.h"
#include "library/Sql.h"

namespace library {

struct ConversionRequest {
    std::optional<int64_t> existing_derived;
    std::string title;
    std::vector<std::string> authors;
    std::string format;
    std::filesystem::path path;
    std::string sha256;
    std::optional<std::string> language;
    int64_t book_id = 0;
    int64_t source_file_id = 0;
    int64_t original_file_id = 0;
    // The same book converted from its original; only when the source is an
    // EPUB derived from a FictionBook or PDF original. Never nested.
    std::shared_ptr<const ConversionRequest> alternative;
    std::optional<bool> comic_rtl;
    ConvertTarget target = ConvertTarget::epub;
};

// The folder may be empty: the request's paths then stay relative.
[[nodiscard]] LibResult<ConversionRequest> plan_conversion(sql::Connection& c, const std::filesystem::path& folder, int64_t book_id,
    ConvertTarget target);

} // namespace library
