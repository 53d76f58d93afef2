/*
 * Fills a test library through SQL and the store's own link writers, and reads values back for
 * checks. Each statement goes through the writer connection of the Shelf, and a failed one throws,
 * so a test stops at the step that broke. Book, file and collection inserts return the new row id,
 * which the other methods then take to add states, members or a trash time.
 */
#include "QueryFixture.h"

#include "library/BookRows.h"
#include "library/Files.h"

#include <stdexcept>

namespace library::test {

namespace {

// Turns an SQL error into an exception, as these helpers run outside the test macros and their
// callers do not look at a result.
void must(const sql::SqlResult<void>& r)
{
    if (!r)
        throw std::runtime_error(r.error().message);
}

} // namespace

Shelf::Shelf()
    : h(new_library(dir.path() / "lib"))
{
}

BookMeta meta_of(const std::string& title, std::vector<std::string> authors, std::vector<std::string> tags)
{
    BookMeta m;
    m.title = title;
    for (auto& a : authors)
        m.authors.push_back(Contributor { a, PersonRole::author, std::nullopt });
    m.tags = std::move(tags);
    return m;
}

// Inserts the row first, because the links and the stored original need its id. ?11 is used twice,
// so a new book has the same added and modified time.
int64_t Shelf::add(BookMeta m, const std::string& added_at)
{
    std::optional<int64_t> rating;
    if (m.rating)
        rating = *m.rating;
    must(sql::execute(c(),
        "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, favourite, kind, rating, "
        "added_at, modified_at, match_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12)",
        random_hex(16), m.title, m.title_sort, m.subtitle, m.description, m.publisher, m.published, m.favourite,
        std::string(m.kind == BookKind::comic ? "comic" : "book"), rating, added_at, meta_match_key(m)));
    // Read before the link writers run, since their own inserts would change the last row id.
    int64_t id = c().last_insert_rowid();
    ok(write_book_links(c(), id, m));
    ok(write_book_original(c(), id, m));
    return id;
}

int64_t Shelf::add(const std::string& title, std::vector<std::string> authors, std::vector<std::string> tags)
{
    return add(meta_of(title, std::move(authors), std::move(tags)));
}

// Adds only a row; nothing is written to disk. Without a given hash each file gets a random one,
// so two files share a hash only when a test passes the same text for both.
int64_t Shelf::file(int64_t book, const std::string& format, const std::string& sha, bool missing,
    std::optional<int64_t> derived_from, std::optional<std::string> origin)
{
    // The counter is shared by all shelves in the process, so no two calls build the same path.
    static int n = 0;
    std::string path = "f" + std::to_string(++n) + "." + format;
    PathKeys k = stem_key_of_path(path);
    must(sql::execute(c(),
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at, missing, "
        "derived_from, origin_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 100, 0, ?7, '2024-05-01T09:30:00.000Z', ?8, ?9, ?10)",
        random_hex(16), book, format, path, k.path_key, k.stem_key, sha.empty() ? random_hex(32) : sha, missing, derived_from,
        origin));
    return c().last_insert_rowid();
}

void Shelf::exec(const std::string& sql) { must(c().exec(sql)); }

// Gives the first column of the first row. No row gives "", while a null value gives "NULL", so a
// test can tell the two apart.
std::string Shelf::q(const std::string& sql)
{
    auto st = c().prepare(sql);
    if (!st)
        throw std::runtime_error(st.error().message);
    auto row = st->step();
    if (!row)
        throw std::runtime_error(row.error().message);
    if (!*row)
        return "";
    return st->is_null(0) ? "NULL" : st->text(0);
}

void Shelf::trash(int64_t book, const std::string& at)
{
    must(sql::execute(c(), "UPDATE books SET trashed_at = ?2 WHERE id = ?1", book, at));
}

// A second call for the same book changes status and opened time but keeps the first updated_at.
void Shelf::status(int64_t book, const std::string& word, const std::string& opened)
{
    must(sql::execute(c(),
        "INSERT INTO reading_state(book_id, status, last_opened_at, updated_at) VALUES (?1, ?2, ?3, ?3) "
        "ON CONFLICT(book_id) DO UPDATE SET status = excluded.status, last_opened_at = excluded.last_opened_at",
        book, word, opened));
}

// A query text makes the collection smart; without one it is manual and its query is null.
int64_t Shelf::collection(const std::string& name, const std::optional<std::string>& smart_query, const std::string& book_kind)
{
    must(sql::execute(c(),
        "INSERT INTO collections(uid, name, kind, book_kind, query, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "'2024-05-01T09:30:00.000Z')",
        random_hex(16), name, std::string(smart_query ? "smart" : "manual"), book_kind, smart_query));
    return c().last_insert_rowid();
}

void Shelf::member(int64_t collection, int64_t book)
{
    must(sql::execute(c(), "INSERT INTO collection_zerez(collection_id, book_id) VALUES (?1, ?2)", collection, book));
}

int64_t Shelf::revision(int64_t book) { return *book_revision(c(), book); }

// The name goes straight into the statement, so it must not hold a single quote. An unknown name
// gives "" from q, and stoll then throws.
int64_t Shelf::id_of(const std::string& table, const std::string& name)
{
    return std::stoll(q("SELECT id FROM " + table + " WHERE name = '" + name + "'"));
}

} // namespace library::test
