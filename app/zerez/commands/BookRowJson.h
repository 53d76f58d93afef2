#pragma once
// The JSON forms the book list receives: list rows, value counts and people.

#include <string>
#include <vector>

#include "library/Book.h"
#include "library/BookList.h"
#include "library/Counts.h"
#include "platform/Json.h"

namespace app::zerez::commands {
class AnswerText;
}

namespace app::zerez::commands {

// A row is readable when a file that is not missing has a readable format.
bool row_readable(const library::BookRow& row);
platform::OrderedJson write_book_row(const library::BookRow& row);
platform::OrderedJson write_book_rows(const std::vector<library::BookRow>& rows);
// The same rows written straight to text, byte for byte what the tree writes:
// a window's 200 rows cost more to build as a tree than to read.
void write_book_rows_text(AnswerText& w, const std::vector<library::BookRow>& rows);
platform::OrderedJson write_value_counts(const std::vector<library::NameCount>& counts);

struct PersonEntry {
    std::string name; // display form
    library::PersonRole role = library::PersonRole::author;
};
platform::OrderedJson write_people_list(const std::vector<PersonEntry>& people);

} // namespace app::zerez::commands
