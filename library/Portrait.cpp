#include "library/Portrait.h"

#include <algorithm>
#include <vector>

#include "library/Sql.h"

namespace library {

namespace {

std::string trimmed(std::string_view s)
{
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

uint32_t status_count(const StatusCounts& s, const char* word)
{
    auto it = s.find(word);
    return it == s.end() ? 0 : it->second;
}

// Rows of (key text, count) into entries with the key as label.
LibResult<std::vector<PortraitEntry>> counted(sql::Connection& c, const std::string& sql)
{
    auto st = ZB_TRY(c.cached(sql));
    if (st->param_count() != 0)
        return platform::err(LibraryError(ErrorKind::internal));
    std::vector<PortraitEntry> out;
    while (ZB_TRY(st->step())) {
        std::string key = ZB_TRY(st->req_text(0));
        out.push_back(PortraitEntry { key, key, clamp_count(st->i64(1)), std::nullopt });
    }
    return out;
}

struct Source {
    std::string key, label, last;
    uint32_t count = 0;
    bool named = false;
};

} // namespace

LibResult<Portrait> library_portrait(sql::Connection& c, bool has_origin, std::optional<StatsKind> kind, const StatusCounts& statuses)
{
    const std::string cond = "WHERE b.trashed_at IS NULL" + std::string(kind ? kind_condition(*kind) : std::string_view {});
    Portrait p;
    {
        auto st = ZB_TRY(c.prepare("SELECT t.id, t.name, count(DISTINCT bt.book_id) AS c FROM tags t JOIN book_tags bt ON bt.tag_id = t.id "
                                   "JOIN books b ON b.id = bt.book_id "
            + cond + " GROUP BY t.id ORDER BY c DESC, t.name_key ASC LIMIT " + std::to_string(PORTRAIT_TAG_LIMIT)));
        while (ZB_TRY(st.step())) {
            std::string name = ZB_TRY(st.req_text(1));
            p.by_tag.push_back(PortraitEntry { name, name, clamp_count(st.i64(2)), st.i64(0) });
        }
    }
    p.by_format = ZB_TRY(counted(c, "SELECT f.format, count(DISTINCT f.book_id) AS c FROM files f JOIN books b ON b.id = f.book_id " + cond
            + " GROUP BY f.format ORDER BY c DESC, f.format ASC"));
    p.by_language = ZB_TRY(counted(c, "SELECT bl.code, count(DISTINCT bl.book_id) AS c FROM book_languages bl JOIN books b ON b.id = bl.book_id "
            + cond + " GROUP BY bl.code ORDER BY c DESC, bl.code ASC"));
    for (const char* word : { "finished", "reading", "set_aside", "unread" })
        if (uint32_t n = status_count(statuses, word))
            p.by_status.push_back(PortraitEntry { word, word, n, std::nullopt });

    if (!has_origin) {
        const uint32_t started = saturating_add(
            saturating_add(status_count(statuses, "finished"), status_count(statuses, "reading")), status_count(statuses, "set_aside"));
        if (started)
            p.by_device.push_back(PortraitEntry { "here", "here", started, std::nullopt });
        return p;
    }
    auto st = ZB_TRY(c.cached("SELECT rs.origin, rs.origin_id, rs.origin_name, max(COALESCE(rs.read_at, rs.updated_at, '')), count(*) "
                              "FROM reading_state rs JOIN books b ON b.id = rs.book_id "
        + cond + " AND rs.status <> 'unread' GROUP BY rs.origin, rs.origin_id, rs.origin_name"));
    if (st->param_count() != 0)
        return platform::err(LibraryError(ErrorKind::internal));
    std::vector<Source> sources;
    while (ZB_TRY(st->step())) {
        const std::string origin = ZB_TRY(st->req_text(0));
        Source row;
        row.last = st->opt_text(3).value_or("");
        row.count = clamp_count(st->i64(4));
        if (origin == "here") {
            row.key = row.label = "here";
            row.named = true;
        } else {
            const std::string id = trimmed(st->opt_text(1).value_or(""));
            const std::string name = trimmed(st->opt_text(2).value_or(""));
            row.label = !name.empty() ? name : !id.empty() ? id : origin;
            row.key = origin + ":" + (!id.empty() ? id : row.label);
            row.named = !name.empty();
        }
        auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.key == row.key; });
        if (it == sources.end()) {
            sources.push_back(std::move(row));
            continue;
        }
        it->count = saturating_add(it->count, row.count);
        bool preferred;
        if (row.named != it->named)
            preferred = row.named;
        else if (row.last != it->last)
            preferred = row.last > it->last;
        else
            preferred = row.label > it->label;
        if (preferred) {
            it->label = std::move(row.label);
            it->last = std::move(row.last);
            it->named = row.named;
        }
    }
    for (auto& s : sources)
        p.by_device.push_back(PortraitEntry { std::move(s.key), std::move(s.label), s.count, std::nullopt });
    std::sort(p.by_device.begin(), p.by_device.end(), [](const PortraitEntry& a, const PortraitEntry& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.label != b.label)
            return a.label < b.label;
        return a.key < b.key;
    });
    return p;
}

} // namespace library
