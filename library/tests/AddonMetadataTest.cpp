/*
 * Runs apply_addon_metadata against a fresh library in a temporary folder and reads the outcome
 * back with plain SQL. Books go in through Lib, updates start from update_of and are filled in by
 * the test, and the result is judged by book revisions, provenance rows, the covers folder and the
 * undo stack. The tests go from refusals that must leave no trace, through a mixed run over two
 * books, to a transaction that breaks halfway and has to take its cover file back.
 */
#include "library/AddonMetadata.h"

#include "library/BookReader.h"
#include "library/Cover.h"
#include "library/Files.h"
#include "library/Insert.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// The source for the whole run. An update that carries its own source replaces it, and that one
// has to pass the same id check.
const AddonSource RUN { "app.zolva.lookup", "2024-05-01T09:30:00.000Z" };
// These eight bytes are just the PNG signature, which is enough for the cover check to accept them
// as image/png.
const std::string PNG("\x89PNG\r\n\x1a\n", 8);

// dir is declared before h because members are built in order and destroyed in reverse: the folder
// must exist before the library is made in it, and the handle goes before the folder does.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book(const std::string& title, const std::string& author)
    {
        BookMeta m;
        m.title = title;
        m.authors = { { author, PersonRole::author, std::nullopt } };
        return library::insert_book(h.writer, m, ProvenanceSource::file, {}, {}).value();
    }
    // An empty answer comes back as the text NULL, so it can't be mistaken for an empty string.
    std::string q(const std::string& s) { return sql::query_text(h.writer, s)->value_or("NULL"); }
    std::string revision(int64_t id) { return q("SELECT revision FROM books WHERE id = " + std::to_string(id)); }
};

AddonBookUpdate update_of(int64_t id)
{
    AddonBookUpdate u;
    u.book_id = id;
    return u;
}

} // namespace

TEST(AddonMetadata, Checks)
{
    Lib lib;
    int64_t a = lib.book("A", "Ann");
    // Expects a refusal and hands back its error. If the call succeeds after all, a default error
    // is returned, so the test records the failure and carries on.
    auto refused = [&](const AddonSource& s, std::vector<AddonBookUpdate> updates) {
        auto r = apply_addon_metadata(lib.h, s, updates);
        EXPECT_FALSE(r);
        return r ? LibraryError() : r.error();
    };
    // The update list is empty here, so the run's source is checked even when there is nothing to
    // apply.
    EXPECT_EQ(refused({ "App.Zolva", RUN.at }, {}).message, "not an add-on id");
    EXPECT_EQ(refused({ RUN.addon_id, "2024-05-01 09:30:00.000Z" }, {}).message, "not a time");
    auto own = update_of(a);
    own.source = AddonSource { "single", RUN.at };
    EXPECT_EQ(refused(RUN, { own }).message, "not an add-on id");
    auto big = update_of(a);
    // One byte over the limit. The bytes aren't a PNG either, yet the error is too_big, so size is
    // judged before content.
    big.cover = AddonCover { std::string(MAX_COVER_BYTES + 1, 'x'), "image/png" };
    EXPECT_EQ(refused(RUN, { big }).sub, static_cast<uint8_t>(CoverError::too_big));
    auto wrong = update_of(a);
    // PNG bytes declared as JPEG: the declared type has to agree with the content.
    wrong.cover = AddonCover { PNG, "image/jpeg" };
    EXPECT_EQ(refused(RUN, { wrong }).sub, static_cast<uint8_t>(CoverError::unsupported));
    auto empty_title = update_of(a);
    empty_title.edit.title = "  ";
    EXPECT_EQ(refused(RUN, { empty_title }).message, "empty title");
    // A run whose books are all unknown is an error. In the next test an unknown id among known
    // ones is passed over.
    EXPECT_EQ(refused(RUN, { update_of(999) }).kind, ErrorKind::book_not_found);
    EXPECT_FALSE(fs::exists(lib.h.folder / ".zolvabooks/covers" / sha256_hex(PNG).substr(0, 2)));
    EXPECT_EQ(lib.revision(a), "1");
    EXPECT_TRUE(valid_addon_id("app.zolva.open-library"));
    // In turn: a single part, a part starting with a hyphen, an empty part, seven parts, an
    // underscore, and nothing at all.
    for (const char* bad : { "a", "a.-b", "a..b", "a.b.c.d.e.f.g", "a.b_c", "" })
        EXPECT_FALSE(valid_addon_id(bad)) << bad;

    auto nothing = apply_addon_metadata(lib.h, RUN, {});
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->undo_sequence);
}

TEST(AddonMetadata, FieldsCoversAndNames)
{
    Lib lib;
    int64_t a = lib.book("A", "Ivanov"), b = lib.book("B", "Petrov");
    auto first = update_of(a);
    first.edit.publisher = std::optional<std::string>("Found House");
    first.cover = AddonCover { PNG, "image/png" };
    // The name is matched to the book's author after trimming and case folding, so " ivanov "
    // finds "Ivanov". "Nobody" matches no author and is dropped without an error.
    first.other_names = { { " ivanov ", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2", std::string("ru") },
        { "Nobody", "X", std::nullopt } };
    auto second = update_of(a);
    second.other_names = { { "Ivanov", "Iwanow", std::string("pl") } };
    // Two updates for one book in the same call, the second with a source of its own.
    second.source = AddonSource { "app.zolva.other", "2024-06-01T00:00:00.000Z" };
    auto third = update_of(b);
    third.cover = AddonCover { PNG, "image/png" };
    auto r = apply_addon_metadata(lib.h, RUN, { first, second, third, update_of(12345) });
    ASSERT_TRUE(r) << display_library_error(r.error());

    const std::string key = sha256_hex(PNG);
    EXPECT_EQ(lib.q("SELECT group_concat(cover) FROM books"), key + "," + key) << "stored once, used twice";
    EXPECT_EQ(lib.q("SELECT publisher FROM books WHERE id = " + std::to_string(a)), "Found House");
    EXPECT_EQ(lib.q("SELECT source || source_id || at FROM provenance WHERE field = 'publisher'"), "addonapp.zolva.lookup" + RUN.at);
    EXPECT_EQ(lib.q("SELECT count(*) FROM provenance WHERE field = 'cover'"), "2");
    EXPECT_EQ(lib.q("SELECT group_concat(name || '/' || language) FROM (SELECT * FROM author_names ORDER BY name_key)"),
        "Iwanow/pl,\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2/ru");
    // Publisher, cover, then one raise for the names of both updates.
    EXPECT_EQ(lib.revision(a), "4");
    // One from the insert, plus one for the cover.
    EXPECT_EQ(lib.revision(b), "2");
    ASSERT_TRUE(r->undo_sequence);
    EXPECT_EQ(r->changed.size(), 2u);
    const UndoStep& step = lib.h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::book_info);
    // Names from both updates share one side record, which lists the book once.
    ASSERT_EQ(step.side_records.size(), 1u);
    const auto& names = std::get<RemoveOtherNames>(step.side_records.front());
    EXPECT_EQ(names.names.size(), 2u);
    EXPECT_EQ(names.book_ids, std::vector<int64_t> { a });

    // The same again changes nothing: no revision, no step.
    auto same = update_of(b);
    same.cover = AddonCover { PNG, "image/png" };
    auto again = apply_addon_metadata(lib.h, RUN, { same, second });
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->undo_sequence);
    EXPECT_EQ(lib.revision(b), "2");
    EXPECT_EQ(lib.revision(a), "4");
}

TEST(AddonMetadata, FailureInsideLeavesEverything)
{
    Lib lib;
    int64_t a = lib.book("A", "Ann");
    auto u = update_of(a);
    // The length is given as 7: four bytes that open a JPEG, then "new".
    u.cover = AddonCover { std::string("\xFF\xD8\xFF\xE0new", 7), "image/jpeg" };
    u.edit.title = "New";
    // A table the metadata write needs is gone: the transaction fails.
    ASSERT_TRUE(lib.h.writer.exec("DROP TABLE provenance").ok());
    auto r = apply_addon_metadata(lib.h, RUN, { u });
    ASSERT_FALSE(r);
    // Title and revision joined: still "A" at revision 1.
    EXPECT_EQ(lib.q("SELECT title || revision FROM books"), "A1");
    EXPECT_TRUE(lib.h.undo.undo.empty());
    const fs::path folder = lib.h.folder / ".zolvabooks/covers" / sha256_hex(u.cover->bytes).substr(0, 2);
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "the cover written by the call is gone";
}
