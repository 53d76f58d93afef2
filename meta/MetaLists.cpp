/*
 * Builds the lists of a metadata record so that identifiers and series stay unique and within
 * their caps. Additions that repeat an entry or no longer fit are dropped without a report. The
 * two ordering functions work on whole lists: one brings a numbered series to the front, the other
 * sorts people and strips their ranks.
 */
#include "meta/MetaLists.h"

#include "meta/FileName.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

namespace meta {

void push_identifier(std::vector<MetaIdentifier>& list, std::string_view scheme, std::string_view value)
{
    if (list.size() >= kMaxIdentifiers)
        return;
    for (const auto& id : list)
        if (id.scheme == scheme && id.value == value)
            return;
    list.push_back(MetaIdentifier { std::string(scheme), std::string(value) });
}

void add_series(std::vector<MetaSeries>& list, std::string_view name, std::optional<double> index)
{
    auto cleaned = clean_meta_text(name, kNameChars);
    if (!cleaned)
        return;
    // Entries added here hold cleaned names, so both sides are compared in the same form. The
    // first entry wins: a later duplicate does not supply a number it lacks.
    std::string lower = lower_full(*cleaned);
    for (const auto& s : list)
        if (lower_full(s.name) == lower)
            return;
    if (list.size() >= kMaxSeries)
        return;
    list.push_back(MetaSeries { index, *cleaned });
}

void add_series_list(std::vector<MetaSeries>& list, const std::vector<SequenceText>& sequences)
{
    for (const auto& seq : sequences) {
        std::optional<double> index;
        if (seq.number)
            index = parse_series_number(*seq.number);
        add_series(list, seq.name, index);
    }
}

void series_numbered_first(std::vector<MetaSeries>& list)
{
    if (list.empty() || list.front().index)
        return;
    for (std::size_t i = 1; i < list.size(); ++i) {
        // The others keep their order: A (none), B (2), C (1) becomes B, A, C.
        if (list[i].index) {
            MetaSeries s = std::move(list[i]);
            list.erase(list.begin() + std::ptrdiff_t(i));
            list.insert(list.begin(), std::move(s));
            return;
        }
    }
}

std::vector<MetaPerson> order_people(std::vector<RankedPerson> people)
{
    auto before = [](const RankedPerson& a, const RankedPerson& b) {
        if (a.display_seq && b.display_seq && *a.display_seq != *b.display_seq)
            return *a.display_seq < *b.display_seq;
        if (a.display_seq.has_value() != b.display_seq.has_value())
            return a.display_seq.has_value();
        return a.position < b.position;
    };
    // Insertion sort; a person moves only past a neighbour that strictly sorts after them, so ties
    // keep their order. Sequences none, 2, 1 come out as 1, 2, none.
    for (std::size_t i = 1; i < people.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && before(people[j], people[j - 1])) {
            std::swap(people[j], people[j - 1]);
            --j;
        }
    }
    std::vector<MetaPerson> out;
    out.reserve(people.size());
    for (auto& p : people)
        out.push_back(std::move(p.person));
    return out;
}

} // namespace meta
