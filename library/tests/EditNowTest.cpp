/*
 * Applies one edit to ten books and checks that each changed field records its source: the addon
 * for fields named in the map, the user for the rest.
 */
#include "QueryFixture.h"

#include "library/EditNow.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

TEST(EditProvenance, AddonFieldsAreCreditedAndTheRestIsTheUser)
{
    Shelf s;
    std::vector<int64_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(s.add("Book " + std::to_string(i)));
    BookEdit e;
    e.title = "Same";
    e.publisher = std::optional<std::string>("Orbit");
    ok(apply_book_edit(s.h, UndoKind::edit, ids, e, edit_provenance({ { "publisher", "org.example.look" } }, "2024-05-01T09:30:00.000Z")));
    const std::string fields = " FROM provenance WHERE field IN ('title', 'publisher')";
    // Ten books with two fields each make 20 rows, all stamped with the one time passed in.
    EXPECT_EQ(s.q("SELECT count(*) || '|' || count(DISTINCT at) || '|' || min(at)" + fields), "20|1|2024-05-01T09:30:00.000Z");
    // The distinct rows collapse the ten books into one entry for each field, so a single book
    // with another source would add an entry. "-" marks a missing source id.
    EXPECT_EQ(s.q("SELECT group_concat(f) FROM (SELECT DISTINCT field || ':' || source || ':' || ifnull(source_id, '-') AS f" + fields
                  + " ORDER BY f)"),
        "publisher:addon:org.example.look,title:user:-");
}

} // namespace
