/*
 * Builds and updates Markdown notes files that the app shares with the user. The app owns a region
 * between two markers and certain front matter keys, and text outside them is carried over when a
 * file is rewritten. front_matter_values collects a book's data, render_front_matter and
 * render_app_region turn it into text, and fresh_notes_file or rewrite_notes_file assembles the
 * file. read_notes_owner_uid goes the other way and finds the book a file belongs to, so the
 * writers and that reader must agree on the format.
 */
#include "library/NotesFile.h"

#include <charconv>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "library/Names.h"
#include "textkey/Text.h"

namespace library {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Calls f with each code point and the bytes it came from. U8_NEXT gives a negative value for
// ill-formed UTF-8, so callbacks test c >= 0 before classifying it and can still pass the bytes
// through unchanged.
template <class F>
void each_char(std::string_view text, F&& f)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

std::string without_controls(std::string_view text)
{
    std::string out;
    each_char(text, [&](UChar32 c, std::string_view bytes) {
        if (c < 0 || !is_control(c))
            out.append(bytes);
    });
    return out;
}

bool blank(std::string_view s) { return textkey::trim_ws(s).empty(); }

// Pieces split at Unicode white space, joined by single spaces.
std::string single_spaced(std::string_view text)
{
    std::string out;
    // A gap is only remembered here and written before the next visible character, so white space
    // at either end leaves nothing behind.
    bool gap = false;
    each_char(text, [&](UChar32 c, std::string_view bytes) {
        if (c >= 0 && u_isUWhiteSpace(c)) {
            gap = true;
            return;
        }
        if (gap && !out.empty())
            out.push_back(' ');
        gap = false;
        out.append(bytes);
    });
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view skip_bom(std::string_view s) { return starts_with(s, BOM) ? s.substr(BOM.size()) : s; }

// Length of the opening "---" line with its break, or 0.
std::size_t opening_line(std::string_view s)
{
    if (starts_with(s, "---\r\n"))
        return 5;
    if (starts_with(s, "---\n"))
        return 4;
    return 0;
}

std::string_view drop_one_break(std::string_view s)
{
    if (starts_with(s, "\r\n"))
        return s.substr(2);
    if (starts_with(s, "\n"))
        return s.substr(1);
    return s;
}

std::string strip_chars(std::string_view s, char c)
{
    while (!s.empty() && s.front() == c)
        s.remove_prefix(1);
    while (!s.empty() && s.back() == c)
        s.remove_suffix(1);
    return std::string(s);
}

// The uid is written inside an HTML comment, so it must not contain the closing "-->".
std::string clean_uid(std::string_view uid)
{
    std::string s = without_controls(textkey::trim_ws(uid));
    // Searches from the start after each removal, because a removal can join a new "-->": "---->>"
    // first becomes "-->" and then nothing. Controls are dropped earlier, so their removal cannot
    // create one afterwards.
    for (std::size_t at; (at = s.find("-->")) != std::string::npos;)
        s.erase(at, 3);
    return std::string(textkey::trim_ws(s));
}

// These are the keys render_front_matter writes, and the two must stay in step. A key written
// there but absent here would be kept as a user line on a rewrite and then appear twice. The
// comparison is exact, so "Title" belongs to the user.
bool is_app_key(std::string_view key)
{
    static constexpr std::string_view keys[] = { "title", "authors", "series", "series_index", "isbn", "tags", "status", "rating",
        "highlights_count", "zolvabooks_id", "zolvabooks_uid" };
    for (auto k : keys)
        if (key == k)
            return true;
    return false;
}

bool ascii_iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Other roles, such as translators, are left out.
std::vector<std::string> author_display_names(const BookMeta& meta)
{
    std::vector<std::string> out;
    for (const auto& p : meta.authors)
        if (p.role == PersonRole::author)
            out.push_back(person_display_name(p.name));
    return out;
}

FrontMatterValues front_matter_values(const BookRecord& book, uint64_t annotation_count)
{
    FrontMatterValues v;
    const BookMeta& m = book.book_meta;
    v.title = m.title;
    v.authors = author_display_names(m);
    // Only the first series is used. If its name is blank, no later one takes its place.
    if (!m.series.empty() && !blank(m.series.front().name)) {
        v.series = m.series.front().name;
        v.series_index = m.series.front().index;
    }
    // The first identifier of either type decides. If its value is blank, isbn stays unset.
    for (const auto& id : m.identifiers)
        if (ascii_iequals(id.type, "isbn13") || ascii_iequals(id.type, "isbn")) {
            if (!blank(id.value))
                v.isbn = id.value;
            break;
        }
    v.tags = m.tags;
    if (book.reading_state)
        v.status = status_word(book.reading_state->status);
    // A rating of zero is treated as no rating.
    if (m.rating && *m.rating > 0)
        v.rating = *m.rating;
    v.highlights = annotation_count;
    v.book_id = book.id;
    v.uid = book.uid;
    return v;
}

// Gives a double-quoted YAML scalar. Backslash and quote are escaped, so a\b"c becomes "a\\b\"c".
// Control characters, line breaks among them, are removed first, which keeps the value on one
// line.
std::string yaml_quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : without_controls(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string wikilink(std::string_view text)
{
    std::string s(text);
    // These characters have a meaning inside a wiki link. They become spaces, which single_spaced
    // then collapses: "A [B] #1" gives [[A B 1]].
    for (char& c : s)
        if (c == '[' || c == ']' || c == '^' || c == '|' || c == '#')
            c = ' ';
    return "[[" + single_spaced(s) + "]]";
}

// Leading # signs go and white space becomes a single hyphen: "#science fiction" gives
// science-fiction. A tag with nothing left, such as "##", gives no value, and the caller leaves it
// out.
std::optional<std::string> front_matter_tag(std::string_view tag)
{
    std::string_view t = textkey::trim_ws(tag);
    while (!t.empty() && t.front() == '#')
        t.remove_prefix(1);
    std::string out;
    each_char(t, [&](UChar32 c, std::string_view bytes) {
        // Tested before white space, so a tab or line break inside a tag disappears without
        // leaving a hyphen.
        if (c >= 0 && is_control(c))
            return;
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!out.empty() && out.back() != '-')
                out.push_back('-');
            return;
        }
        out.append(bytes);
    });
    std::string cleaned = strip_chars(out, '-');
    if (cleaned.empty())
        return std::nullopt;
    return cleaned;
}

std::string format_series_index(double index)
{
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same number,
    // independent of the locale: 1.0 gives 1 and 2.5 gives 2.5.
    auto r = std::to_chars(buf, buf + sizeof buf, index, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string render_front_matter(const FrontMatterValues& v, bool wikilinks, std::string_view user_lines)
{
    // Links are made before quoting. Without the quotes, YAML would read [[name]] as a nested
    // list.
    auto link = [&](const std::string& s) { return wikilinks ? wikilink(s) : s; };
    std::string out = "---\n";
    out += "title: " + yaml_quote(v.title) + "\n";
    if (!v.authors.empty()) {
        out += "authors:\n";
        for (const auto& a : v.authors)
            out += "  - " + yaml_quote(link(a)) + "\n";
    }
    if (v.series && !blank(*v.series)) {
        out += "series: " + yaml_quote(link(*v.series)) + "\n";
        // YAML output is limited to finite numbers, and an index is written only beneath its
        // series.
        if (v.series_index && std::isfinite(*v.series_index))
            out += "series_index: " + format_series_index(*v.series_index) + "\n";
    }
    if (v.isbn && !blank(*v.isbn))
        out += "isbn: " + yaml_quote(*v.isbn) + "\n";
    std::vector<std::string> tags;
    for (const auto& t : v.tags)
        if (auto cleaned = front_matter_tag(t))
            tags.push_back(std::move(*cleaned));
    if (!tags.empty()) {
        out += "tags:\n";
        for (const auto& t : tags)
            out += "  - " + yaml_quote(t) + "\n";
    }
    if (v.status)
        out += "status: " + yaml_quote(*v.status) + "\n";
    if (v.rating && *v.rating > 0)
        out += "rating: " + std::to_string(*v.rating) + "\n";
    out += "highlights_count: " + std::to_string(v.highlights) + "\n";
    out += "zolvabooks_id: " + std::to_string(v.book_id) + "\n";
    if (!blank(v.uid))
        out += "zolvabooks_uid: " + yaml_quote(v.uid) + "\n";
    // The user's own lines follow the app's keys. A missing final break is added, since the
    // closing "---" must stand on its own line.
    if (!user_lines.empty()) {
        out += user_lines;
        if (user_lines.back() != '\n')
            out.push_back('\n');
    }
    out += "---\n\n";
    return out;
}

// The uid marker is written only without front matter, which otherwise carries the uid itself. The
// end marker follows the body directly, so the body must bring its own last line break.
std::string render_app_region(std::string_view uid, std::string_view body, bool frontmatter)
{
    std::string out(REGION_START);
    out.push_back('\n');
    if (!frontmatter) {
        std::string cleaned = clean_uid(uid);
        if (!cleaned.empty())
            out += std::string(UID_MARKER) + cleaned + " -->\n";
    }
    out += body;
    out += REGION_END;
    out.push_back('\n');
    return out;
}

// Looks in the front matter first and then in the app region, the two places where the uid is
// written. An empty value in the front matter does not end the search.
std::optional<std::string> read_notes_owner_uid(std::string_view text)
{
    std::string_view s = skip_bom(text);
    if (std::size_t open = opening_line(s)) {
        std::string_view rest = s.substr(open);
        // Bounds the work on a file whose front matter is never closed to 4096 lines.
        for (int n = 0; n < 4096 && !rest.empty(); ++n) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            line = textkey::trim_ws(line);
            if (line == "---" || line == "...")
                break;
            constexpr std::string_view key = "zolvabooks_uid:";
            if (line.size() >= key.size() && starts_with(line, key)) {
                std::string v(textkey::trim_ws(line.substr(key.size())));
                // The app writes double quotes. Single quotes and bare values are accepted as
                // well.
                v = strip_chars(v, '"');
                v = strip_chars(v, '\'');
                v = std::string(textkey::trim_ws(v));
                if (!v.empty())
                    return v;
            }
        }
    }
    std::size_t start = text.find(REGION_START);
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view region = text.substr(start + REGION_START.size());
    // Cutting at the end marker keeps a uid marker in the user's text below the region from being
    // taken for the app's.
    if (std::size_t end = region.find(REGION_END); end != std::string_view::npos)
        region = region.substr(0, end);
    std::size_t at = region.find(UID_MARKER);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view after = region.substr(at + UID_MARKER.size());
    std::size_t close = after.find(" -->");
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view uid = textkey::trim_ws(after.substr(0, close));
    // A uid is a single line. A match that runs over a break means the " -->" belongs to something
    // further down.
    if (uid.empty() || uid.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    return std::string(uid);
}

// A start marker alone is enough, which covers a file whose region was written without a uid.
bool is_app_notes_file(std::string_view text)
{
    return read_notes_owner_uid(text) || text.find(REGION_START) != std::string_view::npos;
}

// Swaps the old region for the new one in place, or appends the new one if the text does not hold
// both markers in order. Text around the region stays as it is.
std::string merge_region(std::string_view text, std::string_view region)
{
    std::size_t start = text.find(REGION_START);
    if (start != std::string_view::npos) {
        std::size_t end = text.find(REGION_END, start + REGION_START.size());
        if (end != std::string_view::npos) {
            std::string out(text.substr(0, start));
            out += region;
            // The new region ends with its own line break. Without dropping the old one, the file
            // would gain an empty line with each rewrite.
            out += drop_one_break(text.substr(end + REGION_END.size()));
            return out;
        }
    }
    if (text.empty())
        return std::string(region);
    std::string out(text);
    // Leaves one blank line between the user's text and the region: "abc" and "abc\n" both become
    // "abc\n\n".
    if (out.back() != '\n')
        out.push_back('\n');
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\n\n") != 0)
        out.push_back('\n');
    out += region;
    return out;
}

// Filters old front matter down to the lines the app does not own. The decision for a key also
// covers its continuation lines: from "authors:", "  - X", "mood: calm" only the last survives,
// because the list item goes with its key.
std::string surviving_front_matter_lines(std::string_view lines)
{
    std::string out;
    // Whether the latest key was kept. It starts as false, so blank or indented lines before the
    // first key are dropped.
    bool keep = false;
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::string_view whole = lines.substr(0, end == std::string_view::npos ? lines.size() : end + 1);
        lines.remove_prefix(whole.size());
        std::string_view line = whole;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        bool survives;
        if (blank(line)) {
            // Must come before the search for a colon, or a list item such as "- a: b" would be
            // taken for a key of its own.
            survives = keep;
        } else if (starts_with(line, "- ") || starts_with(line, " ") || starts_with(line, "\t") || line == "-") {
            survives = keep;
        } else if (line.find(':') == std::string_view::npos) {
            // A line without a colon, such as a comment, is no app key, so it is kept along with
            // what hangs on it.
            survives = keep = true;
        } else {
            std::string_view key = textkey::trim_ws(line.substr(0, line.find(':')));
            survives = keep = !is_app_key(key);
        }
        if (survives)
            out.append(whole);
    }
    return out;
}

std::string fresh_notes_file(std::string_view region, const FrontMatterValues& values, bool frontmatter, bool wikilinks)
{
    if (!frontmatter)
        return std::string(region);
    return render_front_matter(values, wikilinks, "") + std::string(region);
}

// Without front matter only the region is replaced, and a block already in the file stays
// untouched. Otherwise an existing block is rebuilt with the user's lines, and one is added only
// to a file that already has an app region. The user's own file without either just gets the
// region appended.
std::string rewrite_notes_file(std::string_view existing, std::string_view region, const FrontMatterValues& values, bool frontmatter,
    bool wikilinks)
{
    if (!frontmatter)
        return merge_region(existing, region);
    // A byte order mark must be skipped to recognise the opening line. It is not written back,
    // since the new block has to begin the file.
    std::string_view s = skip_bom(existing);
    if (std::size_t open = opening_line(s)) {
        std::string_view body = s.substr(open);
        std::size_t pos = 0;
        while (pos < body.size()) {
            std::size_t end = body.find('\n', pos);
            std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
            std::string_view line = body.substr(pos, next - pos);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);
            if (line == "---" || line == "...") {
                // The lines before the closing one are filtered for the user's keys, and the body
                // goes through merge_region. render_front_matter ends with a blank line, so one
                // break after the old block is dropped to keep the spacing from growing.
                std::string block = render_front_matter(values, wikilinks, surviving_front_matter_lines(body.substr(0, pos)));
                return block + merge_region(drop_one_break(body.substr(next)), region);
            }
            pos = next;
        }
    }
    std::size_t at = existing.find(REGION_START);
    if (at == std::string_view::npos)
        return merge_region(existing, region);
    std::string_view before = existing.substr(0, at);
    // A line ending in "---" above the region may be front matter that was pushed down or a
    // divider. No second block is put on top then.
    if (before.find("---\n") != std::string_view::npos || before.find("---\r\n") != std::string_view::npos)
        return merge_region(existing, region);
    std::string_view rest = existing;
    while (starts_with(rest, BOM))
        rest.remove_prefix(BOM.size());
    std::size_t boms = existing.size() - rest.size();
    // If only white space precedes the region, it is dropped so that the region follows the new
    // block directly. Real text there is kept between the two.
    if (blank(existing.substr(boms, at - boms)))
        rest = existing.substr(at);
    return render_front_matter(values, wikilinks, "") + merge_region(rest, region);
}

} // namespace library
