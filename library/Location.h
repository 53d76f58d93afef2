#pragma once
// Where a book's files belong in the library folder, by its metadata.

#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Names.h"

namespace library {

struct LocationPlan {
    std::vector<std::string> folders;
    std::string stem;
    bool operator==(const LocationPlan&) const = default;
};

std::optional<LocationPlan> book_location_plan(const BookMeta& meta, const std::optional<Placeholders>& names);
// "3" for an integral index, else the shortest text that reads back the same.
std::string series_index_text(double index);

} // namespace library
