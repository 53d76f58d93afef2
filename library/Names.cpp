/*
 * Holds the name rules other library code builds on: comparison keys for paths, display names,
 * rows in the name tables, lists of book ids, and file and folder names to pass over. Text
 * comparison mostly goes through textkey::name_key, so spellings that differ only in case or
 * Unicode composition meet at one key. The functions share no state and can be called in any
 * order.
 */
#include "library/Names.h"

#include "textkey/Text.h"

#include <algorithm>
#include <unordered_set>

namespace library {

namespace {

// Changes only A to Z and leaves other bytes alone, so UTF-8 sequences stay whole.
std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

} // namespace

std::string path_key_of(std::string_view rel_path) { return textkey::name_key(rel_path); }

PathKeys stem_key_of_path(std::string_view rel_path)
{
    PathKeys k;
    k.path_key = path_key_of(rel_path);
    std::size_t slash = rel_path.rfind('/');
    // The folder keeps its final slash, so joining it with the stem gives a path again. A path
    // without a slash has an empty folder. The folder is part of the key, so equal stems in two
    // folders stay apart.
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    k.stem_key = path_key_of(std::string(folder) + strip_book_extension(name));
    return k;
}

// Both words must survive the clean-up. If either becomes empty there is no pair at all, not half
// of one.
std::optional<Placeholders> file_name_placeholders(std::string_view unknown_author, std::string_view untitled)
{
    std::string a = sanitize_file_name(unknown_author), t = sanitize_file_name(untitled);
    if (a.empty() || t.empty())
        return std::nullopt;
    return Placeholders { std::move(a), std::move(t) };
}

std::string person_display_name(std::string_view name)
{
    std::string_view trimmed = textkey::trim_ws(name);
    std::size_t comma = trimmed.find(',');
    // Exactly one comma is required. "Last, First" becomes "First Last", but "Last, Jr., First"
    // has two and keeps its order, as does "Last," with nothing after the comma.
    if (comma != std::string_view::npos && trimmed.find(',', comma + 1) == std::string_view::npos) {
        std::string_view before = textkey::trim_ws(trimmed.substr(0, comma));
        std::string_view after = textkey::trim_ws(trimmed.substr(comma + 1));
        if (!before.empty() && !after.empty())
            return textkey::nfc(std::string(after) + " " + std::string(before));
    }
    return textkey::nfc(trimmed);
}

// Returns the id of the row with this name's key and inserts one only if none exists. An existing
// row keeps its stored spelling: after "Fantasy", adding "FANTASY" returns the same id and changes
// nothing.
LibResult<int64_t> upsert_name(sql::Connection& c, NameTable table, std::string_view name)
{
    std::string clean = textkey::nfc(textkey::trim_ws(name));
    std::string key = textkey::name_key(clean);
    const char* select = table == NameTable::authors ? "SELECT id FROM authors WHERE name_key = ?1"
        : table == NameTable::series                 ? "SELECT id FROM series WHERE name_key = ?1"
                                                     : "SELECT id FROM tags WHERE name_key = ?1";
    const char* insert = table == NameTable::authors ? "INSERT INTO authors(name, name_key) VALUES (?1, ?2)"
        : table == NameTable::series                 ? "INSERT INTO series(name, name_key) VALUES (?1, ?2)"
                                                     : "INSERT INTO tags(name, name_key) VALUES (?1, ?2)";
    auto found = ZB_TRY(sql::query_i64(c, select, key));
    if (found)
        return *found;
    ZB_TRY(sql::execute(c, insert, clean, key));
    return c.last_insert_rowid();
}

sql::SqlResult<bool> column_exists(sql::Connection& c, std::string_view table, std::string_view column)
{
    auto v = sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)", table, column);
    if (!v)
        return platform::err(v.error());
    return v->value_or(0) != 0;
}

// Keeps the order of first appearance, without sorting: 5, 2, 5 gives 5, 2. The limit counts
// repeats too, as it is tested before they are dropped.
LibResult<std::vector<int64_t>> unique_book_ids(const std::vector<int64_t>& ids)
{
    if (ids.size() > MAX_BOOK_IDS)
        return platform::err(LibraryError::invalid("too many books"));
    std::vector<int64_t> out;
    std::unordered_set<int64_t> seen;
    for (int64_t id : ids)
        if (seen.insert(id).second)
            out.push_back(id);
    return out;
}

LibResult<int64_t> book_revision(sql::Connection& c, int64_t book_id)
{
    auto v = ZB_TRY(sql::query_i64(c, "SELECT revision FROM books WHERE id = ?1", book_id));
    if (!v)
        return platform::err(LibraryError(sql::no_row_error()));
    return *v;
}

// The macOS names are compared exactly, the Windows ones in either case. The "._" prefix covers
// the companion files macOS writes on foreign file systems.
bool is_system_clutter_name(std::string_view name)
{
    if (name == ".DS_Store" || name == ".localized")
        return true;
    if (name.size() >= 2 && name.substr(0, 2) == "._")
        return true;
    std::string lower = ascii_lower(name);
    return lower == "thumbs.db" || lower == "desktop.ini";
}

bool is_skipped_folder_name(std::string_view name)
{
    // Must precede the look at name[0] below.
    if (name.empty())
        return false;
    if (name[0] == '.')
        return true;
    std::string lower = ascii_lower(name);
    return lower == "system volume information" || lower == "$recycle.bin";
}

// An inner double quote is doubled, as SQL requires: a"b becomes "a""b".
std::string quote_identifier(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += "\"\"";
        else
            out.push_back(c);
    }
    out += '"';
    return out;
}

} // namespace library
