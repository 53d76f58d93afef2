#include "library/Facets.h"

#include "library/BookSets.h"
#include "library/Duplicates.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Pool.h"
#include "textkey/Collator.h"
#include "textkey/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace library {

const char* const AUTHOR_FACET_SQL
    = "SELECT a.id, a.name, a.sort, count(DISTINCT ba.book_id) FROM authors a\n"
      "     JOIN book_authors ba ON ba.author_id = a.id\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = ba.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY a.id";
const char* const SERIES_FACET_SQL
    = "SELECT s.id, s.name, s.sort, count(*) FROM series s\n"
      "     JOIN book_series bs ON bs.series_id = s.id\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = bs.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY s.id";
const char* const TAG_FACET_SQL
    = "SELECT t.id, t.name, NULL, count(*) FROM tags t\n"
      "     JOIN book_tags bt ON bt.tag_id = t.id\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = bt.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY t.id";

namespace {

// Led by the reading states (a few per library) rather than by every live
// book; grouped in the order of reading_state_status, with no sort.
constexpr const char* STATUS_SQL
    = "SELECT r.status, count(*) FROM reading_state r\n"
      "     CROSS JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = r.book_id AND b.trashed_at IS NULL\n"
      "     WHERE r.status <> 'unread' GROUP BY r.status";
// The counts come from one pass over the members; see member_counts.
constexpr const char* COLLECTIONS_SQL = "SELECT c.id, c.name, c.position, 0, c.kind, c.query FROM collections c WHERE c.book_kind = ?1";
// The id lists of rules whose books the parts keep in passing, each in the
// words of the rule's own list.
constexpr const char* FORMAT_BOOKS = "SELECT book_id FROM files WHERE format = ?";
constexpr const char* LANGUAGE_BOOKS = "SELECT book_id FROM book_languages WHERE code = ?";
constexpr const char* ANY_LANGUAGE_BOOKS = "SELECT book_id FROM book_languages";
constexpr const char* AUTHOR_BOOKS = "SELECT book_id FROM book_authors WHERE role = 'author'";
constexpr const char* STATUS_BOOKS = "SELECT book_id FROM reading_state WHERE status = ? AND status <> 'unread'";
constexpr const char* ANY_STATUS_BOOKS = "SELECT book_id FROM reading_state WHERE status <> 'unread'";
constexpr const char* ISBN_BOOKS = "SELECT book_id FROM identifiers WHERE type = 'isbn'";
// The text with "FROM books b" (or "FROM books") hinted to a partial index
// when the library has it. Without statistics the planner takes any kind-led
// index for "kind = ?", and most of them make it read every book row.
LibResult<std::string> hinted_to(SchemaConn& sc, std::string text, std::string_view index)
{
    if (!sc.has(Feature::zerez_kind) || !ZB_TRY(index_sql(sc.connection(), index)))
        return text;
    for (std::string_view from : { "FROM books b ", "FROM books " }) {
        const std::size_t at = text.find(from);
        if (at != std::string::npos) {
            text.insert(at + from.size(), "INDEXED BY " + std::string(index) + " ");
            break;
        }
    }
    return text;
}

// The books one part keeps for the rule counter of smart collections and
// missing data, handed over after the part.
struct Kept {
    std::string ids;
    std::vector<SqlValue> params;
    BookBits books;
};

// What one part of the overview reads with: its connection, the live books
// of the kind read at the start, and the books it keeps.
struct PartReads {
    SchemaConn& sc;
    BookKind kind;
    const LiveSet* live_set; // none when no part needs it
    std::vector<Kept> kept;

    LibResult<const LiveSet*> live()
    {
        if (!live_set)
            return platform::err(LibraryError::internal("the live books were not read"));
        return live_set;
    }
    void keep(std::string ids, std::vector<SqlValue> params, BookBits books)
    {
        kept.push_back(Kept { std::move(ids), std::move(params), std::move(books) });
    }
};

// The parts that count their rules over what the others kept.
struct FacetReads {
    SchemaConn& sc;
    BookKind kind;
    const LiveSet& live_set;
    RuleCounter& counter;

    LibResult<const LiveSet*> live() { return &live_set; }
    LibResult<RuleCounter*> rules() { return &counter; }
};

// A text column without a copy; a value of another kind is the column type
// error req_text gives.
LibResult<std::string_view> text_at(sql::Statement& st, int col)
{
    if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT)
        return platform::err(LibraryError(st.req_text(col).error()));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col)));
}

// Live books per key, ascending by key.
using KeyCounts = std::vector<std::pair<int64_t, int64_t>>;

// Rows of (key, book id) ordered by key, then book: each key's live books,
// each once, counted without a lookup per row.
template <class F = void (*)(std::size_t, sql::Statement&)>
LibResult<KeyCounts> live_key_counts(SchemaConn& sc, const LiveSet& live, const char* text, F&& on_live = [](std::size_t, sql::Statement&) {})
{
    KeyCounts out;
    auto st = ZB_TRY(sc.connection().cached(text));
    ZB_TRY(bind_values(*st, {}));
    int64_t last_book = 0;
    while (ZB_TRY(st->step())) {
        const int64_t book = st->i64(1);
        const auto at = live.slot(book);
        if (!at)
            continue;
        on_live(*at, *st);
        const int64_t key = st->i64(0);
        if (out.empty() || out.back().first != key)
            out.emplace_back(key, 1);
        else if (book != last_book)
            ++out.back().second;
        last_book = book;
    }
    return out;
}

std::optional<int64_t> count_of(const KeyCounts& counts, int64_t key)
{
    auto it = std::lower_bound(counts.begin(), counts.end(), key, [](const auto& c, int64_t k) { return c.first < k; });
    if (it == counts.end() || it->first != key)
        return std::nullopt;
    return it->second;
}

// Rows of (value, book id) ordered by value then book: the live books per
// value, each once, in value order.
LibResult<std::vector<ValueCount>> live_value_counts(SchemaConn& sc, const LiveSet& live, std::string_view index, std::string_view hinted,
    std::string_view plain, std::vector<BookBits>& books)
{
    std::optional<sql::StatementRef> st;
    if (ZB_TRY(index_sql(sc.connection(), index)))
        if (auto h = sc.connection().cached(std::string(hinted)))
            st = std::move(*h);
    if (!st)
        st = ZB_TRY(sc.connection().cached(std::string(plain)));
    ZB_TRY(bind_values(**st, {}));
    std::vector<ValueCount> out;
    int64_t last_book = 0;
    while (ZB_TRY((*st)->step())) {
        const int64_t book = (*st)->i64(1);
        const auto at = live.slot(book);
        if (!at)
            continue;
        const auto value = ZB_TRY(text_at(**st, 0));
        if (out.empty() || out.back().name != value) {
            out.push_back(ValueCount { std::string(value), 1 });
            books.push_back(live.empty());
        } else if (book != last_book) {
            ++out.back().count;
        }
        books.back().set(*at);
        last_book = book;
    }
    return out;
}

// Rows of (book id, value), at most one per book and value: the live books
// per value, in value order.
LibResult<std::vector<ValueCount>> live_code_counts(SchemaConn& sc, const LiveSet& live, const char* text,
    std::map<std::string, BookBits>& books, BookBits& any)
{
    struct Code {
        std::string code;
        int64_t count = 0;
        BookBits books;
    };
    std::vector<Code> codes; // a few
    std::size_t last = 0;
    auto st = ZB_TRY(sc.connection().cached(text));
    ZB_TRY(bind_values(*st, {}));
    any = live.empty();
    while (ZB_TRY(st->step())) {
        const auto at = live.slot(st->i64(0));
        if (!at)
            continue;
        const auto code = ZB_TRY(text_at(*st, 1));
        if (last >= codes.size() || codes[last].code != code) {
            last = 0;
            while (last < codes.size() && codes[last].code != code)
                ++last;
            if (last == codes.size())
                codes.push_back(Code { std::string(code), 0, live.empty() });
        }
        ++codes[last].count;
        codes[last].books.set(*at);
        any.set(*at);
    }
    std::sort(codes.begin(), codes.end(), [](const Code& a, const Code& b) { return a.code < b.code; });
    std::vector<ValueCount> out;
    out.reserve(codes.size());
    for (auto& c : codes) {
        out.push_back(ValueCount { c.code, c.count });
        books.emplace(std::move(c.code), std::move(c.books));
    }
    return out;
}

// The formats of the live books, each book once per format; each format's
// books are kept for the format rules of smart collections.
LibResult<std::vector<ValueCount>> formats(PartReads& reads)
{
    const LiveSet& live = *ZB_TRY(reads.live());
    std::vector<BookBits> books;
    auto out = ZB_TRY(live_value_counts(reads.sc, live, "files_format", "SELECT format, book_id FROM files INDEXED BY files_format ORDER BY format, book_id",
        "SELECT format, book_id FROM files ORDER BY format, book_id", books));
    for (std::size_t i = 0; i < out.size(); ++i)
        reads.keep(FORMAT_BOOKS, { out[i].name }, std::move(books[i]));
    return out;
}

// The languages of the live books; each language's books, and the books
// with any, are kept for the language rules and the missing-language count.
LibResult<std::vector<ValueCount>> languages(PartReads& reads)
{
    const LiveSet& live = *ZB_TRY(reads.live());
    std::map<std::string, BookBits> books;
    BookBits any;
    auto out = ZB_TRY(live_code_counts(reads.sc, live, "SELECT book_id, code FROM book_languages", books, any));
    for (auto& [code, bits] : books)
        reads.keep(LANGUAGE_BOOKS, { code }, std::move(bits));
    reads.keep(ANY_LANGUAGE_BOOKS, {}, std::move(any));
    return out;
}

FacetEntry named_entry(int64_t id, std::string_view name, std::optional<std::string_view> sort, int64_t count, bool people)
{
    FacetEntry e { id, {}, {}, count };
    if (people) {
        e.name = person_display_name(name);
        std::string_view stored_sort = sort ? textkey::trim_ws(*sort) : std::string_view();
        e.sort = textkey::author_sort_form(stored_sort.empty() ? name : stored_sort);
    } else {
        e.name = std::string(name);
        e.sort = std::string(sort.value_or(name));
    }
    return e;
}

FacetEntry named_entry(const NamedRow& r, bool people)
{
    return named_entry(r.id, r.name, r.sort ? std::optional<std::string_view>(*r.sort) : std::nullopt, r.count, people);
}

// The order of key_less, in one comparison.
int key_compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    if (n != 0)
        if (const int c = std::memcmp(a.data(), b.data(), n))
            return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A column as text without a copy, as the statement's own readers convert it:
// none for NULL.
std::optional<std::string_view> text_view(sql::Statement& st, int col)
{
    if (sqlite3_column_type(st.raw(), col) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
    if (!text)
        return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col)));
}

// The shown name, sort form and order key of each named row, kept between
// calls: deriving them (the collation key above all) costs more than reading
// the row, and most names are the same from one overview to the next. They
// are a function of the row's texts and the collator alone: a form is used
// only while both texts are those it was made from, and another collator
// starts afresh.
class NameForms {
public:
    struct Form {
        std::string stored_name;
        std::optional<std::string> stored_sort;
        std::string name, sort;
        std::vector<uint8_t> key;
    };

    // One list's forms; parts of one overview read different lists at once,
    // so each list has its own lock, held for the list's whole pass.
    struct List {
        std::mutex mutex;
        std::unordered_map<int64_t, Form> forms;
        std::atomic<std::size_t> size { 0 };
    };

    // The forms of one list's rows under the collator; lock the list's mutex
    // while using them. Forms stay put while it is held.
    std::shared_ptr<List> list(const std::shared_ptr<const textkey::Collator>& collator, const std::string& statement)
    {
        std::lock_guard lock(m_mutex);
        std::size_t count = 0;
        for (const auto& [text, forms] : m_lists)
            count += forms->size.load();
        // A list in use when they are cleared stays whole for its holder.
        if (m_collator != collator || count >= MAX_FORMS) {
            m_lists.clear();
            m_collator = collator;
        }
        auto& l = m_lists[statement];
        if (!l)
            l = std::make_shared<List>();
        return l;
    }

    static const Form& get(std::unordered_map<int64_t, Form>& forms, const textkey::Collator& collator, int64_t id, std::string_view name,
        std::optional<std::string_view> sort, bool people)
    {
        auto [it, fresh] = forms.try_emplace(id);
        Form& f = it->second;
        if (fresh || f.stored_name != name || f.stored_sort.has_value() != sort.has_value() || (sort && *f.stored_sort != *sort)) {
            FacetEntry e = named_entry(id, name, sort, 0, people);
            f.key = textkey::text_sort_key(collator, e.sort);
            f.stored_name.assign(name);
            f.stored_sort = sort ? std::optional<std::string>(std::string(*sort)) : std::nullopt;
            f.name = std::move(e.name);
            f.sort = std::move(e.sort);
        }
        return f;
    }

private:
    static constexpr std::size_t MAX_FORMS = 100000; // some tens of megabytes at most
    std::shared_ptr<const textkey::Collator> m_collator; // kept, so its address is never another's
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<List>> m_lists; // by the list's statement
};

NameForms& name_forms()
{
    static NameForms forms;
    return forms;
}

// The named rows (id, name, sort) that have a count, ordered by sort key, then id.
LibResult<std::vector<FacetEntry>> counted_names(SchemaConn& sc, const char* text, const KeyCounts& counts, bool people)
{
    std::vector<FacetEntry> out;
    if (counts.empty())
        return out;
    auto collator = ZB_TRY(library_sort_collator(sc));
    auto st = ZB_TRY(sc.connection().cached(text));
    ZB_TRY(bind_values(*st, {}));
    struct Row {
        int64_t id, count;
        const NameForms::Form* form;
    };
    std::vector<Row> rows;
    rows.reserve(counts.size());
    const auto list = name_forms().list(collator, text);
    std::lock_guard lock(list->mutex);
    auto& forms = list->forms;
    while (ZB_TRY(st->step())) {
        const int64_t id = st->i64(0);
        const auto n = count_of(counts, id);
        if (!n)
            continue;
        const auto name = text_view(*st, 1);
        if (!name)
            return platform::err(LibraryError(st->req_text(1).error()));
        rows.push_back(Row { id, *n, &NameForms::get(forms, *collator, id, *name, text_view(*st, 2), people) });
    }
    list->size.store(forms.size());
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (const int c = key_compare(a.form->key, b.form->key))
            return c < 0;
        return a.id < b.id;
    });
    out.reserve(rows.size());
    for (const Row& r : rows)
        out.push_back(FacetEntry { r.id, r.form->name, r.form->sort, r.count });
    return out;
}

enum class NameList : uint8_t { authors, series, tags };

LibResult<std::vector<FacetEntry>> name_list(PartReads& reads, NameList which)
{
    const LiveSet& live = *ZB_TRY(reads.live());
    switch (which) {
    case NameList::authors: {
        // A person named twice on a book (as author and translator) counts
        // once. The books with an author are kept for the missing-author count.
        BookBits with_author = live.empty();
        auto counts = ZB_TRY(live_key_counts(reads.sc, live, "SELECT author_id, book_id, role = 'author' FROM book_authors ORDER BY author_id, book_id",
            [&](std::size_t at, sql::Statement& st) {
                if (st.i64(2))
                    with_author.set(at);
            }));
        reads.keep(AUTHOR_BOOKS, {}, std::move(with_author));
        return counted_names(reads.sc, "SELECT id, name, sort FROM authors", counts, true);
    }
    case NameList::series:
        return counted_names(reads.sc, "SELECT id, name, sort FROM series",
            ZB_TRY(live_key_counts(reads.sc, live, "SELECT series_id, book_id FROM book_series ORDER BY series_id, book_id")), false);
    case NameList::tags:
        return counted_names(reads.sc, "SELECT id, name, NULL FROM tags",
            ZB_TRY(live_key_counts(reads.sc, live, "SELECT tag_id, book_id FROM book_tags ORDER BY tag_id, book_id")), false);
    }
    return std::vector<FacetEntry> {};
}

LibResult<void> read_statuses(SchemaConn& sc, BookKind kind, FacetTotals& t)
{
    const bool kinds = sc.has(Feature::zerez_kind);
    auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, STATUS_SQL)));
    std::vector<SqlValue> values;
    if (kinds)
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    while (ZB_TRY(st->step())) {
        std::string status = ZB_TRY(st->req_text(0));
        int64_t n = ZB_TRY(st->req_i64(1));
        if (status == "finished")
            t.finished = n;
        else if (status == "reading")
            t.reading = n;
        else if (status == "set_aside")
            t.set_aside = n;
    }
    return {};
}

// The statuses of the live books, read from the status index alone. Each
// status's books, and the books with any, are kept for the status rules.
LibResult<void> read_live_statuses(PartReads& reads, const LiveSet& live, FacetTotals& t)
{
    auto st = ZB_TRY(reads.sc.connection().cached("SELECT book_id, status FROM reading_state WHERE status <> 'unread'"));
    ZB_TRY(bind_values(*st, {}));
    const char* const words[] = { "reading", "finished", "set_aside" };
    int64_t* const counts[] = { &t.reading, &t.finished, &t.set_aside };
    std::vector<BookBits> books(3, live.empty());
    BookBits any = live.empty();
    while (ZB_TRY(st->step())) {
        const auto at = live.slot(st->i64(0));
        if (!at)
            continue;
        any.set(*at);
        const auto* word = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 1));
        const std::string_view status = word ? word : "";
        for (std::size_t i = 0; i < 3; ++i)
            if (status == words[i]) {
                ++*counts[i];
                books[i].set(*at);
                break;
            }
    }
    for (std::size_t i = 0; i < 3; ++i)
        reads.keep(STATUS_BOOKS, { std::string(words[i]) }, std::move(books[i]));
    reads.keep(ANY_STATUS_BOOKS, {}, std::move(any));
    return {};
}

LibResult<FacetTotals> totals(PartReads& reads)
{
    SchemaConn& sc = reads.sc;
    const BookKind kind = reads.kind;
    FacetTotals t;
    const std::string word = kind_word(kind);
    if (sc.has(Feature::zerez_kind)) {
        const LiveSet& live = *ZB_TRY(reads.live());
        t.all = static_cast<int64_t>(live.size());
        t.trash = ZB_TRY(count_scalar_text(sc, "SELECT count(*) FROM books WHERE trashed_at IS NOT NULL AND kind = ?1", word));
        ZB_TRY(read_live_statuses(reads, live, t));
        t.favourites = ZB_TRY(count_scalar_text(sc,
            ZB_TRY(hinted_to(sc, "SELECT count(*) FROM books WHERE favourite = 1 AND trashed_at IS NULL AND kind = ?1", "zerez_favourites_kind")),
            word));
        const std::string other = kind_word(kind == BookKind::comic ? BookKind::book : BookKind::comic);
        const int64_t other_live = ZB_TRY(count_live_zerez_of_kind(sc.connection(), other));
        const int64_t other_trash = ZB_TRY(count_trashed_zerez_of_kind(sc.connection(), other));
        t.unread = t.all - t.finished - t.reading - t.set_aside;
        t.zerez_total = kind == BookKind::book ? t.all : other_live;
        t.comics_total = kind == BookKind::comic ? t.all : other_live;
        t.total_across_spaces = t.all + t.trash + other_live + other_trash;
        return t;
    }
    auto counted = count_all_live_zerez(sc.connection());
    if (!counted)
        return platform::err(LibraryError(counted.error()));
    const int64_t live = *counted;
    const int64_t rows = ZB_TRY(count_scalar(sc, "SELECT count(*) FROM books"));
    t.zerez_total = live;
    t.total_across_spaces = rows;
    if (kind == BookKind::comic)
        return t;
    ZB_TRY(read_statuses(sc, kind, t));
    t.favourites = ZB_TRY(count_scalar(sc, "SELECT count(*) FROM books WHERE favourite = 1 AND trashed_at IS NULL"));
    t.all = live;
    t.trash = rows - live;
    t.unread = t.all - t.finished - t.reading - t.set_aside;
    return t;
}

// A smart collection counts every live book of its kind that passes its
// filters. Walked in book order through the live-kind index, the rows come
// in table order, cheaper than the order of whichever kind-led index the
// planner would take without statistics. Where the hint cannot be used
// (an older library, a query without the live-kind terms) the plain count.
LibResult<int64_t> smart_count(SchemaConn& sc, const BookQuery& q)
{
    WhereClause w = book_query_where(sc, q);
    const std::string plain = strip_missing_index_hints(sc, "SELECT count(*) FROM books b" + w.text);
    std::string text = strip_missing_index_hints(sc, ZB_TRY(hinted_to(sc, plain, "zerez_live_kind")));
    if (text != plain) {
        if (auto st = sc.connection().prepare(text)) {
            ZB_TRY(bind_values(*st, w.params));
            if (!ZB_TRY(st->step()))
                return platform::err(LibraryError(sql::no_row_error()));
            return ZB_TRY(st->req_i64(0));
        }
    }
    return count_zerez(sc, q);
}

// Live members per collection, from one pass over the memberships.
LibResult<KeyCounts> member_counts(SchemaConn& sc, const LiveSet& live)
{
    return live_key_counts(sc, live, "SELECT collection_id, book_id FROM collection_zerez ORDER BY collection_id, book_id");
}

// Whether the collections of the kind are listed at all.
bool lists_collections(SchemaConn& sc, BookKind kind)
{
    return kind == BookKind::book || (sc.has(Feature::zerez_kind) && sc.has(Feature::collections_book_kind));
}

// The collections of the kind as stored, in no order.
LibResult<std::vector<CollectionCountRow>> collection_list(SchemaConn& sc, BookKind kind)
{
    const bool kinds = sc.has(Feature::zerez_kind);
    const bool book_kind = sc.has(Feature::collections_book_kind);
    std::string text = COLLECTIONS_SQL;
    if (!book_kind)
        text.erase(text.find(" WHERE c.book_kind = ?1"));
    auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, text)));
    std::vector<SqlValue> values;
    if (kinds && book_kind)
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    return collection_rows(*st);
}

// A smart collection's query as counted under the facet's kind; none when
// its stored text is missing or does not read.
std::optional<BookQuery> smart_query_of(const CollectionCountRow& r, BookKind kind)
{
    std::optional<BookQuery> q;
    if (r.query)
        if (auto read = smart_query_from_json(*r.query))
            q = std::move(read).value();
    if (q) {
        q->kind = kind;
        q->trash = false;
    }
    return q;
}

// `members`, when given, are the member counts read ahead.
LibResult<void> collections(FacetReads& reads, const KeyCounts* members_read, LibraryFacets& out)
{
    SchemaConn& sc = reads.sc;
    const BookKind kind = reads.kind;
    std::vector<FacetEntry> entries;
    std::vector<SmartCollectionQuery> smart;
    const bool book_kind = sc.has(Feature::collections_book_kind);
    if (lists_collections(sc, kind)) {
        auto collator = ZB_TRY(library_sort_collator(sc));
        const std::vector<CollectionCountRow> rows = ZB_TRY(collection_list(sc, kind));
        const auto members = members_read ? *members_read : ZB_TRY(member_counts(sc, *ZB_TRY(reads.live())));
        RuleCounter& counter = *ZB_TRY(reads.rules());
        struct Keyed {
            FacetEntry entry;
            std::optional<int64_t> position;
            std::vector<uint8_t> key;
        };
        std::vector<Keyed> keyed;
        for (auto& r : rows) {
            int64_t count = 0;
            if (auto m = count_of(members, r.id))
                count = *m;
            if (r.kind == "smart") {
                std::optional<BookQuery> q = smart_query_of(r, kind);
                count = 0;
                if (q) {
                    if (auto n = counter.count(*q))
                        count = *n;
                    else if (auto m = smart_count(sc, *q))
                        count = *m;
                }
                smart.push_back(SmartCollectionQuery { r.id, std::move(q) });
            }
            auto key = textkey::text_sort_key(*collator, r.name);
            keyed.push_back(Keyed { FacetEntry { r.id, r.name, r.name, count }, r.position, std::move(key) });
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.position.has_value() != b.position.has_value())
                return a.position.has_value();
            if (a.position && *a.position != *b.position)
                return *a.position < *b.position;
            if (key_less(a.key, b.key))
                return true;
            if (key_less(b.key, a.key))
                return false;
            return a.entry.id < b.entry.id;
        });
        for (auto& k : keyed)
            entries.push_back(std::move(k.entry));
    }
    std::vector<CollectionAppearance> look;
    const bool cloth = ZB_TRY(sql::query_i64(sc.connection(), "SELECT EXISTS(SELECT 1 FROM pragma_table_info('collections') WHERE name = 'cloth')"))
                           .value_or(0);
    if (cloth) {
        if (book_kind) {
            auto st = ZB_TRY(sc.connection().cached("SELECT id, cloth, glyph FROM collections\n"
                                                    "                     WHERE book_kind = ?1 AND (cloth IS NOT NULL OR glyph IS NOT NULL) ORDER BY id"));
            ZB_TRY(bind_values(*st, { std::string(kind_word(kind)) }));
            look = ZB_TRY(collection_cover_rows(*st));
        } else if (kind == BookKind::book) {
            auto st = ZB_TRY(sc.connection().cached("SELECT id, cloth, glyph FROM collections\n"
                                                    "                     WHERE cloth IS NOT NULL OR glyph IS NOT NULL ORDER BY id"));
            ZB_TRY(bind_values(*st, {}));
            look = ZB_TRY(collection_cover_rows(*st));
        }
    }
    out.collections = std::move(entries);
    out.smart_queries = std::move(smart);
    out.collection_appearance = std::move(look);
    return {};
}

BookQuery lacking_query(BookKind kind, MissingField f)
{
    BookQuery q;
    q.kind = kind;
    q.filters = { Filter::lacking(f) };
    return q;
}

constexpr MissingField MISSING_FIELDS[]
    = { MissingField::cover, MissingField::description, MissingField::series, MissingField::isbn, MissingField::author, MissingField::language };

// Each count is that of the missing-data rule, so the overview and the rule agree.
LibResult<MissingCounts> missing(FacetReads& reads)
{
    RuleCounter& counter = *ZB_TRY(reads.rules());
    auto lacking = [&](MissingField f) { return counter.count(lacking_query(reads.kind, f)); };
    MissingCounts m;
    m.cover = ZB_TRY(lacking(MissingField::cover));
    m.description = ZB_TRY(lacking(MissingField::description));
    m.series = ZB_TRY(lacking(MissingField::series));
    m.isbn = ZB_TRY(lacking(MissingField::isbn));
    m.author = ZB_TRY(lacking(MissingField::author));
    m.language = ZB_TRY(lacking(MissingField::language));
    return m;
}

} // namespace

LibResult<std::shared_ptr<const textkey::Collator>> library_sort_collator(SchemaConn& sc)
{
    if (sc.collator())
        return sc.collator();
    auto setting = ZB_TRY(read_library_setting(sc.connection(), "sort_language"));
    const std::string language = setting.value_or("en");
    std::shared_ptr<const textkey::Collator> collator;
    if (SortCollatorCache* cache = sc.collator_cache()) {
        std::lock_guard lock(cache->mutex);
        if (!cache->collator || cache->language != language) {
            cache->collator = textkey::make_collator(language);
            cache->language = language;
        }
        collator = cache->collator;
    } else {
        collator = textkey::make_collator(language);
    }
    sc.collator() = collator;
    return collator;
}

LibResult<std::vector<FacetEntry>> named_facet_list(SchemaConn& sc, std::string_view text, bool people, BookKind kind)
{
    const bool kinds = sc.has(Feature::zerez_kind);
    if (kind == BookKind::comic && !kinds)
        return std::vector<FacetEntry> {};
    auto collator = ZB_TRY(library_sort_collator(sc));
    auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, std::string(text))));
    std::vector<SqlValue> values;
    if (kinds)
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    return named_rows_with_sort_keys(*st, [&](const NamedRow& r) {
        FacetEntry e = named_entry(r, people);
        auto key = textkey::text_sort_key(*collator, e.sort);
        return std::pair { std::move(e), std::move(key) };
    });
}

namespace {

// The parts that read the library apart from one another, each on one
// connection at a time.
// In the order they take the connections, the longest first.
enum class Part : uint8_t { rules, authors, match_key, same_file, tags, isbn, formats, languages, totals, members, series };

struct PartOut {
    std::optional<LibraryError> error;
    std::vector<Kept> kept;
    std::optional<FacetTotals> totals;
    BookBits duplicates;
    std::optional<std::vector<FacetEntry>> names;
    std::optional<std::vector<ValueCount>> values;
    std::optional<KeyCounts> members;
    CounterReads reads;
};

struct PartTask {
    Part part;
    PartOut out;
    bool missing = false, smart = false; // the rules part's rules
    uint32_t running = 0;                 // the rules part: the parts of the call, as bits
};

// Which part keeps each list, so the rules part leaves the list to it.
constexpr std::pair<const char*, Part> KEPT_BY[] = { { FORMAT_BOOKS, Part::formats }, { LANGUAGE_BOOKS, Part::languages },
    { ANY_LANGUAGE_BOOKS, Part::languages }, { AUTHOR_BOOKS, Part::authors }, { STATUS_BOOKS, Part::totals },
    { ANY_STATUS_BOOKS, Part::totals }, { ISBN_BOOKS, Part::isbn } };

LibResult<void> run_part(SchemaConn& sc, BookKind kind, const LiveSet* live, PartTask& task)
{
    PartReads reads { sc, kind, live, {} };
    PartOut& out = task.out;
    switch (task.part) {
    case Part::same_file:
    case Part::isbn:
    case Part::match_key: {
        const DuplicatePass pass = task.part == Part::same_file ? DuplicatePass::same_file
            : task.part == Part::isbn                           ? DuplicatePass::isbn
                                                                : DuplicatePass::match_key;
        BookBits with_isbn;
        out.duplicates = ZB_TRY(duplicate_pass_books(sc, kind, *ZB_TRY(reads.live()), pass, &with_isbn));
        if (pass == DuplicatePass::isbn)
            reads.keep(ISBN_BOOKS, {}, std::move(with_isbn));
        break;
    }
    case Part::totals:
        out.totals = ZB_TRY(totals(reads));
        break;
    case Part::authors:
        out.names = ZB_TRY(name_list(reads, NameList::authors));
        break;
    case Part::series:
        out.names = ZB_TRY(name_list(reads, NameList::series));
        break;
    case Part::tags:
        out.names = ZB_TRY(name_list(reads, NameList::tags));
        break;
    case Part::formats:
        out.values = ZB_TRY(formats(reads));
        break;
    case Part::languages:
        out.values = ZB_TRY(languages(reads));
        break;
    case Part::members:
        if (lists_collections(sc, kind))
            out.members = ZB_TRY(member_counts(sc, *ZB_TRY(reads.live())));
        break;
    case Part::rules: {
        // The books of the rules of missing data and smart collections that
        // no other part of the call keeps. A read that fails here is read
        // again, and gives its error or fallback, with those facets.
        RuleCounter counter(sc, kind, *ZB_TRY(reads.live()));
        auto elsewhere = [&](const std::string& ids) {
            for (const auto& [text, part] : KEPT_BY)
                if (ids == text && (task.running >> static_cast<unsigned>(part) & 1))
                    return true;
            return false;
        };
        if (task.missing)
            for (MissingField f : MISSING_FIELDS)
                (void)counter.read_ahead(lacking_query(kind, f), elsewhere);
        if (task.smart && lists_collections(sc, kind))
            if (auto rows = collection_list(sc, kind))
                for (const auto& r : *rows)
                    if (r.kind == "smart")
                        if (auto q = smart_query_of(r, kind))
                            (void)counter.read_ahead(*q, elsewhere);
        out.reads = std::move(counter).take_reads();
        break;
    }
    }
    out.kept = std::move(reads.kept);
    return {};
}

// Nothing thrown leaves a part: a failure is its error.
void run_part_caught(SchemaConn& sc, BookKind kind, const LiveSet* live, PartTask& task)
{
    try {
        if (auto r = run_part(sc, kind, live, task); !r)
            task.out.error = std::move(r).error();
    } catch (const std::exception& ex) {
        task.out.error = LibraryError::internal(std::string("a facet part failed: ") + ex.what());
    } catch (...) {
        task.out.error = LibraryError::internal("a facet part failed");
    }
}

// The parts taken by the command's connection and the lent readers, the
// longest first. Each reader starts with a part of its own, so a reader
// once lent always runs one; the rest go to whichever is free.
class PartRun {
public:
    PartRun(SchemaConn& sc, BookKind kind, const LiveSet* live, std::vector<PartTask>& tasks)
        : m_sc(sc)
        , m_kind(kind)
        , m_live(live)
        , m_tasks(tasks)
        , m_claimed(tasks.size())
    {
    }
    PartRun(const PartRun&) = delete;
    PartRun& operator=(const PartRun&) = delete;
    ~PartRun() { join(); }

    // The lent readers take a moment longer to see the library than the
    // command's own connection: a write committed in between can show in
    // their parts and not in the others. Every commit makes the window ask
    // for the overview again, so the next answer agrees.
    void run(const FacetReaders& readers)
    {
        // The first part is the command connection's before any reader starts.
        m_claimed[0].store(true);
        const std::size_t asked = readers ? std::min(MAX_FACET_HELPERS, m_tasks.size() - 1) : 0;
        m_threads.reserve(asked);
        for (std::size_t i = 0; i < asked; ++i) {
            std::optional<FacetReader> reader;
            try {
                reader = readers();
            } catch (...) {
                reader.reset();
            }
            if (!reader)
                break;
            const std::size_t first = m_threads.size() + 1;
            m_claimed[first].store(true);
            try {
                m_threads.emplace_back([this, first, r = std::move(*reader), collator = m_sc.collator()]() mutable {
                    helper(std::move(r), std::move(collator), first);
                });
            } catch (...) {
                // Without a thread its part goes to the command's connection.
                m_claimed[first].store(false);
                break;
            }
        }
        run_part_caught(m_sc, m_kind, m_live, m_tasks[0]);
        work(m_sc);
        join();
    }

private:
    void join()
    {
        for (auto& t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
    }

    void work(SchemaConn& sc)
    {
        for (std::size_t i = 0; i < m_tasks.size(); ++i) {
            bool expected = false;
            if (m_claimed[i].compare_exchange_strong(expected, true))
                run_part_caught(sc, m_kind, m_live, m_tasks[i]);
        }
    }

    void helper(FacetReader reader, std::shared_ptr<const textkey::Collator> collator, std::size_t first)
    {
        sql::Connection& c = *reader.connection;
        SchemaConn sc(c, reader.features, reader.collators);
        sc.collator() = std::move(collator);
        try {
            if (auto begun = c.exec("BEGIN DEFERRED"); !begun)
                m_tasks[first].out.error = LibraryError(begun.error());
        } catch (...) {
            m_tasks[first].out.error = LibraryError::internal("a facet reader could not begin");
        }
        if (!m_tasks[first].out.error) {
            run_part_caught(sc, m_kind, m_live, m_tasks[first]);
            work(sc);
        }
        c.rollback_if_open();
    }

    SchemaConn& m_sc;
    BookKind m_kind;
    const LiveSet* m_live;
    std::vector<PartTask>& m_tasks;
    std::vector<std::atomic<bool>> m_claimed;
    std::vector<std::thread> m_threads;
};

bool wanted(const std::vector<Facet>& facets, Facet f) { return std::find(facets.begin(), facets.end(), f) != facets.end(); }

} // namespace

FacetReaders pooled_facet_readers(std::shared_ptr<LibraryPool> pool, std::size_t keep_free)
{
    return [pool = std::move(pool), keep_free]() -> std::optional<FacetReader> {
        auto got = library_pool_try_get(pool, keep_free);
        if (!got || !*got)
            return std::nullopt;
        const SchemaFeatures* features = pool->features(***got);
        if (!features)
            return std::nullopt;
        return FacetReader { std::move(**got), features, &pool->collator_cache() };
    };
}

LibResult<LibraryFacets> library_facets(SchemaConn& sc, const std::vector<Facet>& facets, BookKind kind, const FacetReaders& readers)
{
    LibraryFacets out;
    if (facets.empty())
        return out;
    // First the live books, on the command's connection; then the parts
    // that read apart, in parallel where readers are lent; last collections
    // and missing data, which count their rules from the books those parts
    // kept.
    std::optional<LiveSet> live;
    if (sc.has(Feature::zerez_kind) || std::any_of(facets.begin(), facets.end(), [](Facet f) { return f != Facet::totals; }))
        live = ZB_TRY(LiveSet::read(sc, kind));
    if (wanted(facets, Facet::authors) || wanted(facets, Facet::series) || wanted(facets, Facet::tags))
        ZB_TRY(library_sort_collator(sc));

    std::vector<PartTask> tasks;
    auto add = [&](Facet f, std::initializer_list<Part> parts) {
        if (wanted(facets, f))
            for (Part p : parts)
                tasks.push_back(PartTask { p, {}, false, false, 0 });
    };
    add(Facet::duplicates, { Part::same_file, Part::isbn, Part::match_key });
    add(Facet::authors, { Part::authors });
    add(Facet::tags, { Part::tags });
    add(Facet::totals, { Part::totals });
    add(Facet::formats, { Part::formats });
    add(Facet::languages, { Part::languages });
    add(Facet::series, { Part::series });
    // What collections and missing data read beside the rule counter.
    add(Facet::collections, { Part::members });
    if (wanted(facets, Facet::collections) || wanted(facets, Facet::missing)) {
        uint32_t running = 0;
        for (const auto& t : tasks)
            running |= uint32_t { 1 } << static_cast<unsigned>(t.part);
        tasks.push_back(PartTask { Part::rules, {}, wanted(facets, Facet::missing), wanted(facets, Facet::collections), running });
    }
    std::sort(tasks.begin(), tasks.end(), [](const PartTask& a, const PartTask& b) { return a.part < b.part; });
    if (!tasks.empty())
        PartRun(sc, kind, live ? &*live : nullptr, tasks).run(readers);

    for (auto& t : tasks)
        if (t.out.error)
            return platform::err(std::move(*t.out.error));
    const bool counting = wanted(facets, Facet::collections) || wanted(facets, Facet::missing);
    std::optional<RuleCounter> counter;
    if (counting)
        counter.emplace(sc, kind, *live);
    const KeyCounts* members = nullptr;
    for (auto& t : tasks) {
        switch (t.part) {
        case Part::same_file:
        case Part::isbn:
        case Part::match_key:
            if (!out.duplicates)
                out.duplicates = 0;
            break;
        case Part::totals:
            out.totals = std::move(t.out.totals);
            break;
        case Part::authors:
            out.authors = std::move(t.out.names);
            break;
        case Part::series:
            out.series = std::move(t.out.names);
            break;
        case Part::tags:
            out.tags = std::move(t.out.names);
            break;
        case Part::formats:
            out.formats = std::move(t.out.values);
            break;
        case Part::languages:
            out.languages = std::move(t.out.values);
            break;
        case Part::members:
            if (t.out.members)
                members = &*t.out.members;
            break;
        case Part::rules:
            break;
        }
        if (counter) {
            for (auto& k : t.out.kept)
                counter->keep(k.ids, k.params, std::move(k.books));
            counter->adopt(std::move(t.out.reads));
        }
    }
    if (out.duplicates) {
        BookBits books = live->empty();
        for (const auto& t : tasks)
            if (t.part == Part::same_file || t.part == Part::isbn || t.part == Part::match_key)
                books |= t.out.duplicates;
        out.duplicates = books.count();
    }
    if (counting) {
        FacetReads reads { sc, kind, *live, *counter };
        if (wanted(facets, Facet::collections))
            ZB_TRY(collections(reads, members, out));
        if (wanted(facets, Facet::missing))
            out.missing = ZB_TRY(missing(reads));
    }
    return out;
}

} // namespace library
