#pragma once
// How the readers add identifiers, series and people to a record: no
// duplicates, within the caps, in a stable order.

#include "meta/FileMetadata.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace meta {

void push_identifier(std::vector<MetaIdentifier>& list, std::string_view scheme, std::string_view value);

// The name is cleaned; a name equal to an entry's after lower-casing is dropped.
void add_series(std::vector<MetaSeries>& list, std::string_view name, std::optional<double> index);

struct SequenceText {
    std::string name;
    std::optional<std::string> number;
};

void add_series_list(std::vector<MetaSeries>& list, const std::vector<SequenceText>& sequences);

// Moves the first numbered series to the front when the first has no number.
void series_numbered_first(std::vector<MetaSeries>& list);

struct RankedPerson {
    MetaPerson person;
    std::optional<std::int64_t> display_seq;
    std::size_t position = 0;
};

// By display sequence (none last), then by position; stable.
[[nodiscard]] std::vector<MetaPerson> order_people(std::vector<RankedPerson> people);

} // namespace meta
