/*
 * Turns book rows, value counts and people into JSON, with two ways for rows: an ordered tree, and
 * text appended straight to an AnswerText. Both ask row_readable for the same flag and put the
 * keys in the same order, and an optional value that is empty leaves its key out. A key added,
 * moved or made conditional in the tree writer needs the same change in the text writer, or the
 * two stop matching.
 */
#include "app/zerez/commands/BookRowJson.h"

#include "app/zerez/commands/AnswerText.h"

#include <array>
#include <cmath>
#include <string_view>

namespace app::zerez::commands {

using platform::OrderedJson;

namespace {
constexpr std::array<std::string_view, 7> READABLE_FORMATS { "epub", "kepub", "fb2", "fbz", "fb2.zip", "pdf", "cbz" };
}

// Looks at present_formats, not at the formats list that goes out with the row, so a row can show
// epub among its formats and still be unreadable. The match is exact: "EPUB" would not count, and
// a row with no present format gives false.
bool row_readable(const library::BookRow& row)
{
    for (const auto& f : row.present_formats)
        for (auto r : READABLE_FORMATS)
            if (f == r)
                return true;
    return false;
}

OrderedJson write_book_row(const library::BookRow& row)
{
    OrderedJson o = OrderedJson::object();
    o["id"] = row.id;
    o["revision"] = row.revision;
    o["title"] = row.title;
    o["authors"] = row.authors;
    if (row.series) {
        OrderedJson s = OrderedJson::object();
        s["id"] = row.series->id;
        s["name"] = row.series->name;
        if (row.series->index)
            s["index"] = *row.series->index;
        o["series"] = std::move(s);
    }
    o["formats"] = row.formats;
    o["readable"] = row_readable(row);
    o["size"] = row.size;
    o["favourite"] = row.favourite;
    if (row.rating)
        o["rating"] = *row.rating;
    o["status"] = library::status_word(row.status);
    // NaN and infinity have no JSON form, so they become null; the key stays, which tells them
    // apart from a row with no progress.
    if (row.progress)
        o["progress"] = std::isfinite(*row.progress) ? OrderedJson(*row.progress) : OrderedJson(nullptr);
    o["addedAt"] = row.added_at;
    if (row.last_read_at)
        o["lastReadAt"] = *row.last_read_at;
    if (row.cover)
        o["cover"] = *row.cover;
    o["coverCrop"] = row.cover_crop;
    o["languages"] = row.languages;
    if (row.trashed_at)
        o["trashedAt"] = *row.trashed_at;
    o["kind"] = library::kind_word(row.kind);
    if (row.comic_rtl)
        o["comicRtl"] = *row.comic_rtl;
    if (row.comic_pages)
        o["comicPages"] = *row.comic_pages;
    if (row.path)
        o["relPath"] = *row.path;
    return o;
}

OrderedJson write_book_rows(const std::vector<library::BookRow>& rows)
{
    OrderedJson a = OrderedJson::array();
    for (const auto& r : rows)
        a.push_back(write_book_row(r));
    return a;
}

namespace {

// An empty list still gives [], as the tree does for an empty vector.
void texts(AnswerText& w, const std::vector<std::string>& list)
{
    w.open('[');
    for (const auto& t : list)
        w.text(t);
    w.close(']');
}

// The writer puts the commas in itself: a key after a value gets one, a value after its key does
// not, so id 7 and revision 2 give {"id":7,"revision":2. A key must therefore be followed by
// exactly one value, and an open by its close.
void write_row_text(AnswerText& w, const library::BookRow& row)
{
    w.open('{');
    w.key("id");
    w.number(row.id);
    w.key("revision");
    w.number(row.revision);
    w.key("title");
    w.text(row.title);
    w.key("authors");
    texts(w, row.authors);
    if (row.series) {
        w.key("series");
        w.open('{');
        w.key("id");
        w.number(row.series->id);
        w.key("name");
        w.text(row.series->name);
        if (row.series->index) {
            w.key("index");
            w.real(*row.series->index);
        }
        w.close('}');
    }
    w.key("formats");
    texts(w, row.formats);
    w.key("readable");
    w.boolean(row_readable(row));
    w.key("size");
    w.number(row.size);
    w.key("favourite");
    w.boolean(row.favourite);
    if (row.rating) {
        w.key("rating");
        // The writer has a signed and an unsigned number; the cast settles which one is meant.
        w.number(static_cast<int64_t>(*row.rating));
    }
    w.key("status");
    w.text(library::status_word(row.status));
    if (row.progress) {
        w.key("progress");
        if (std::isfinite(*row.progress))
            w.real(*row.progress);
        else
            w.null();
    }
    w.key("addedAt");
    w.text(row.added_at);
    if (row.last_read_at) {
        w.key("lastReadAt");
        w.text(*row.last_read_at);
    }
    if (row.cover) {
        w.key("cover");
        w.text(*row.cover);
    }
    w.key("coverCrop");
    w.boolean(row.cover_crop);
    w.key("languages");
    texts(w, row.languages);
    if (row.trashed_at) {
        w.key("trashedAt");
        w.text(*row.trashed_at);
    }
    w.key("kind");
    w.text(library::kind_word(row.kind));
    if (row.comic_rtl) {
        w.key("comicRtl");
        w.boolean(*row.comic_rtl);
    }
    if (row.comic_pages) {
        w.key("comicPages");
        w.number(static_cast<int64_t>(*row.comic_pages));
    }
    if (row.path) {
        w.key("relPath");
        w.text(*row.path);
    }
    w.close('}');
}

} // namespace

void write_book_rows_text(AnswerText& w, const std::vector<library::BookRow>& rows)
{
    w.open('[');
    for (const auto& r : rows)
        write_row_text(w, r);
    w.close(']');
}

// Keeps the counts in the order given; no counts give an empty array rather than null, since the
// array is made before the loop.
OrderedJson write_value_counts(const std::vector<library::NameCount>& counts)
{
    OrderedJson a = OrderedJson::array();
    for (const auto& c : counts) {
        OrderedJson o = OrderedJson::object();
        o["value"] = c.name;
        o["count"] = c.count;
        a.push_back(std::move(o));
    }
    return a;
}

OrderedJson write_people_list(const std::vector<PersonEntry>& people)
{
    OrderedJson a = OrderedJson::array();
    for (const auto& p : people) {
        OrderedJson o = OrderedJson::object();
        o["name"] = p.name;
        o["role"] = library::role_word(p.role);
        a.push_back(std::move(o));
    }
    return a;
}

} // namespace app::zerez::commands
