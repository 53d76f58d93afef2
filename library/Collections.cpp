/*
 * Creates, reads and deletes collections and changes which books belong to them. Deletion and
 * membership changes run as callbacks of record_change, which ties them to an undo step; creating
 * a collection writes its row directly. A book whose membership changes has its revision raised in
 * the same callback. Adding and removing books is limited to collections of kind "manual", whereas
 * any kind can be deleted. Queries on columns that a library may lack have a fallback or a column
 * check.
 */
#include "library/Collections.h"

#include "library/BookReader.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/Names.h"
#include "textkey/Text.h"

#include <array>

namespace library {

namespace {

constexpr std::array<std::string_view, 20> GLYPHS = { "art", "next", "star", "flag", "gift", "work", "heart", "clock", "scifi",
    "crime", "music", "study", "horror", "poetry", "travel", "nature", "fantasy", "history", "science", "cooking" };
// Compared separately from the GLYPHS table in parse_collection_glyph, so it is as valid as the
// words listed there.
constexpr std::string_view LONGEST_GLYPH = "biography";

// Raises the revision by one in SQL, so no earlier read of the value can go stale. An id without a
// book updates nothing and is no error.
LibResult<void> bump(sql::Connection& c, int64_t id)
{
    ZB_TRY(sql::execute(c, "UPDATE books SET revision = revision + 1 WHERE id = ?1", id));
    return {};
}

} // namespace

LibResult<std::string> check_collection_name(std::string_view name)
{
    // Cleaning comes first, so a name of blanks counts as empty and surrounding space does not
    // count towards the limit. The limit is in code points, not bytes: 500 two-byte letters pass
    // although they take 1000 bytes.
    std::string clean = textkey::clean_text(name);
    if (clean.empty())
        return platform::err(LibraryError::invalid("empty collection name"));
    if (textkey::code_point_count(clean) > MAX_COLLECTION_NAME_CHARS)
        return platform::err(LibraryError::invalid("collection name too long"));
    return clean;
}

LibResult<std::optional<CollectionRow>> read_collection_row(sql::Connection& c, int64_t id)
{
    // The second query stands in where book_kind does not exist. It selects the constant 'book' in
    // the same place, so the column numbers below hold for both and for_comics comes out false.
    auto st = ZB_TRY(prepare_with_fallback(c,
        "SELECT uid, name, kind, book_kind, query, position, created_at, cloth, glyph\nFROM collections WHERE id = ?1",
        "SELECT uid, name, kind, 'book', query, position, created_at, cloth, glyph\nFROM collections WHERE id = ?1"));
    st->bind(1, id);
    if (!ZB_TRY(st->step()))
        return std::optional<CollectionRow> {};
    CollectionRow r;
    r.id = id;
    r.uid = ZB_TRY(st->req_text(0));
    r.name = ZB_TRY(st->req_text(1));
    r.kind = ZB_TRY(st->req_text(2));
    r.for_comics = st->opt_text(3) == std::optional<std::string>("comic");
    r.query = st->opt_text(4);
    r.position = st->opt_i64(5);
    r.created_at = ZB_TRY(st->req_text(6));
    r.cloth = st->opt_i64(7);
    r.glyph = st->opt_text(8);
    return std::optional<CollectionRow>(std::move(r));
}

// Gate for membership edits: a missing collection and one that is not manual are refused with
// different messages. The row is returned so that the caller can also check for_comics.
LibResult<CollectionRow> manual_collection(LibraryHandle& h, int64_t id)
{
    auto row = ZB_TRY(read_collection_row(h.writer, id));
    if (!row)
        return platform::err(LibraryError::invalid("no such collection"));
    if (row->kind != "manual")
        return platform::err(LibraryError::invalid("smart collection"));
    return std::move(*row);
}

LibResult<int64_t> insert_collection(LibraryHandle& h, std::string_view name, bool for_comics)
{
    std::string clean = ZB_TRY(check_collection_name(name));
    ZB_TRY(require_writable(h));
    sql::Connection& c = h.writer;
    // Without the book_kind column the row is inserted without that value, so a collection made
    // with for_comics set reads back as one for books.
    const bool book_kind = ZB_TRY(column_exists(c, "collections", "book_kind"));
    const std::string uid = random_hex(16), now = now_text();
    if (book_kind)
        ZB_TRY(sql::execute(c, "INSERT INTO collections(uid, name, kind, book_kind, created_at)\nVALUES (?1, ?2, 'manual', ?3, ?4)", uid,
            clean, std::string(for_comics ? "comic" : "book"), now));
    else
        ZB_TRY(sql::execute(c, "INSERT INTO collections(uid, name, kind, created_at)\nVALUES (?1, ?2, 'manual', ?3)", uid, clean, now));
    h.snapshot.due = true;
    // Must follow the insert with no other insert on this connection in between, as SQLite keeps
    // only the latest row id.
    return c.last_insert_rowid();
}

LibResult<std::optional<std::vector<int64_t>>> collection_book_ids(LibraryHandle& h, int64_t id)
{
    sql::Connection& c = h.writer;
    // The separate existence check tells a missing collection, which gives no value, from an empty
    // one, which gives an empty list.
    auto exists = ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM collections WHERE id = ?1)", id));
    if (!exists.value_or(0))
        return std::optional<std::vector<int64_t>> {};
    // SQLite sorts NULL first, so members without a position precede those with one, and equal
    // positions fall back to the book id.
    auto st = ZB_TRY(c.cached("SELECT book_id FROM collection_zerez WHERE collection_id = ?1 ORDER BY position, book_id"));
    st->bind(1, id);
    std::vector<int64_t> ids;
    while (ZB_TRY(st->step()))
        ids.push_back(st->i64(0));
    return std::optional<std::vector<int64_t>>(std::move(ids));
}

CollectionImage collection_image(const CollectionRow& r)
{
    // Filled by position, so this order must match the fields of CollectionImage. The for_comics
    // flag turns back into the word stored in the database.
    return CollectionImage { r.id, r.uid, r.name, r.kind, r.for_comics ? "comic" : "book", r.query, r.position, r.created_at, r.cloth,
        r.glyph };
}

LibResult<ChangeOutcome> delete_collection(LibraryHandle& h, int64_t id)
{
    ZB_TRY(require_writable(h));
    auto row = ZB_TRY(read_collection_row(h.writer, id));
    if (!row)
        return platform::err(LibraryError::invalid("no such collection"));
    // Read before anything is deleted, because record_change needs the affected books up front.
    // The inner scope ends the statement before the deletion starts.
    std::vector<int64_t> members;
    {
        auto st = ZB_TRY(h.writer.prepare("SELECT book_id FROM collection_zerez WHERE collection_id = ?1"));
        st.bind(1, id);
        while (ZB_TRY(st.step()))
            members.push_back(st.i64(0));
    }
    // Copied while the row still exists. The side record holds this image as the state before and
    // nothing as the state after.
    const CollectionImage image = collection_image(*row);
    RecordOptions options;
    // The snapshot lists collections, so an empty one going is a change too.
    options.mark_for_side_records = true;
    return record_change(
        h, UndoKind::collection_delete, members,
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side) -> LibResult<void> {
            for (int64_t book : kept)
                ZB_TRY(bump(h.writer, book));
            ZB_TRY(sql::execute(h.writer, "DELETE FROM collections WHERE id = ?1", id));
            side.push_back(CollectionRecord { id, image, std::nullopt });
            return {};
        },
        options);
}

LibResult<ChangeOutcome> add_zerez_to_collection(LibraryHandle& h, int64_t id, const std::vector<int64_t>& book_ids)
{
    ZB_TRY(require_writable(h));
    const CollectionRow row = ZB_TRY(manual_collection(h, id));
    // Looked up once, before the callback, as it decides whether the kind of a book can be queried
    // at all.
    const bool kinds = ZB_TRY(column_exists(h.writer, "books", "kind"));
    return record_change(h, UndoKind::collection_add, book_ids,
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
            sql::Connection& c = h.writer;
            // The kinds of all books are compared before the first insert, so a mismatch at the
            // last book stops the call with no membership added. Without a kind column each book
            // counts as not a comic: a collection for comics then refuses them, and one for books
            // needs no check.
            if (kinds || row.for_comics)
                for (int64_t book : kept) {
                    bool comic = false;
                    if (kinds)
                        comic = ZB_TRY(sql::query_text(c, "SELECT kind FROM books WHERE id = ?1", book)) == std::optional<std::string>("comic");
                    if (comic != row.for_comics)
                        return platform::err(LibraryError::invalid("cannot add books and comics to the same collection"));
                }
            for (int64_t book : kept) {
                auto st = ZB_TRY(c.cached("INSERT OR IGNORE INTO collection_zerez(collection_id, book_id) VALUES (?1, ?2)"));
                st->bind_all(id, book);
                ZB_TRY(st->run());
                // A book that is already a member is ignored by the insert and reports no change,
                // so its revision stays. With members 4 and 5, adding 5 and 6 raises only book 6.
                if (st->changes() > 0)
                    ZB_TRY(bump(c, book));
            }
            return {};
        });
}

LibResult<ChangeOutcome> remove_zerez_from_collection(LibraryHandle& h, int64_t id, const std::vector<int64_t>& book_ids)
{
    ZB_TRY(require_writable(h));
    ZB_TRY(manual_collection(h, id));
    return record_change(h, UndoKind::collection_remove, book_ids,
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
            sql::Connection& c = h.writer;
            for (int64_t book : kept) {
                auto st = ZB_TRY(c.cached("DELETE FROM collection_zerez WHERE collection_id = ?1 AND book_id = ?2"));
                st->bind_all(id, book);
                ZB_TRY(st->run());
                // Only a book that really was a member has its revision raised; other ids pass
                // without an error.
                if (st->changes() > 0)
                    ZB_TRY(bump(c, book));
            }
            return {};
        });
}

// The two values are judged separately, so a bad one does not discard the other: cloth 9 with
// "star" keeps just the glyph, and cloth 3 with "Star" keeps just the cloth, since the match is
// case-sensitive.
CollectionMark parse_collection_glyph(std::optional<int64_t> cloth, const std::optional<std::string>& glyph)
{
    CollectionMark m;
    if (cloth && *cloth >= 1 && *cloth <= 8)
        m.cloth = cloth;
    if (glyph) {
        bool known = *glyph == LONGEST_GLYPH;
        for (auto g : GLYPHS)
            known = known || (g.size() == glyph->size() && g == *glyph);
        if (known)
            m.glyph = glyph;
    }
    return m;
}

} // namespace library
