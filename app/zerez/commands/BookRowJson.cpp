#include "app/zerez/commands/BookRowJson.h"

#include <array>
#include <cmath>
#include <string_view>

namespace app::zerez::commands {

using platform::OrderedJson;

namespace {
constexpr std::array<std::string_view, 7> READABLE_FORMATS { "epub", "kepub", "fb2", "fbz", "fb2.zip", "pdf", "cbz" };
}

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
