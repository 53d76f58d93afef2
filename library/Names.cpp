#include "library/Names.h"

#include "textkey/Text.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unordered_set>

namespace library {

namespace {

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Words of letters and digits of the folded text, joined by single spaces.
std::string normalised_words(std::string_view text)
{
    std::string folded = textkey::fold_text(text);
    std::string out;
    bool in_word = false;
    const auto* s = reinterpret_cast<const uint8_t*>(folded.data());
    int32_t len = static_cast<int32_t>(folded.size());
    for (int32_t i = 0; i < len;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        bool word = c >= 0 && (u_isalnum(c) || u_charType(c) == U_NON_SPACING_MARK);
        if (word) {
            if (!in_word && !out.empty())
                out.push_back(' ');
            out.append(folded, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
        }
        in_word = word;
    }
    return out;
}

} // namespace

std::string path_key_of(std::string_view rel_path) { return textkey::name_key(rel_path); }

PathKeys stem_key_of_path(std::string_view rel_path)
{
    PathKeys k;
    k.path_key = path_key_of(rel_path);
    std::size_t slash = rel_path.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    k.stem_key = path_key_of(std::string(folder) + strip_book_extension(name));
    return k;
}

std::optional<std::string> format_key_for_path(std::string_view name)
{
    std::string lower = textkey::lower_full(name);
    if (lower.size() > 8 && ends_with(lower, ".fb2.zip"))
        return std::string("fb2.zip");
    if (lower.size() > 11 && ends_with(lower, ".kepub.epub"))
        return std::string("kepub");
    std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == lower.size())
        return std::nullopt;
    return lower.substr(dot + 1);
}

std::string strip_book_extension(std::string_view name)
{
    std::string lower = textkey::lower_full(name);
    if (lower.size() > 10 && ends_with(lower, ".kepub.epub") && name.size() >= 11)
        return std::string(name.substr(0, name.size() - 11));
    if (auto key = format_key_for_path(name)) {
        std::size_t cut = key->size() + 1;
        if (name.size() >= cut && ascii_lower(name.substr(name.size() - cut)) == "." + *key)
            return std::string(name.substr(0, name.size() - cut));
        std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos)
            return std::string(name.substr(0, dot));
    }
    return std::string(name);
}

std::string sanitize_file_name(std::string_view text)
{
    constexpr std::size_t MAX_PART_BYTES = 120;
    std::string out;
    for (unsigned char c : textkey::clean_text(text)) {
        if (c < 0x20 || c == 0x7F)
            continue;
        if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            out.push_back('_');
        else
            out.push_back(static_cast<char>(c));
    }
    if (out.size() > MAX_PART_BYTES) {
        std::size_t cut = MAX_PART_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    std::string trimmed(textkey::trim_ws(out));
    if (trimmed.empty() || trimmed == "." || trimmed == "..")
        return {};
    std::string upper;
    for (char c : trimmed.substr(0, trimmed.find('.')))
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    static const std::set<std::string> reserved = { "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4",
        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    if (reserved.count(upper))
        trimmed.insert(trimmed.begin(), '_');
    return trimmed;
}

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
    if (comma != std::string_view::npos && trimmed.find(',', comma + 1) == std::string_view::npos) {
        std::string_view before = textkey::trim_ws(trimmed.substr(0, comma));
        std::string_view after = textkey::trim_ws(trimmed.substr(comma + 1));
        if (!before.empty() && !after.empty())
            return textkey::nfc(std::string(after) + " " + std::string(before));
    }
    return textkey::nfc(trimmed);
}

std::optional<std::string> book_match_key(std::string_view title, const std::vector<std::string>& author_names)
{
    std::string title_key = normalised_words(title);
    if (title_key.empty())
        return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& n : author_names) {
        std::string k = normalised_words(person_display_name(n));
        if (!k.empty())
            keys.push_back(std::move(k));
    }
    if (keys.empty())
        return std::nullopt;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string out = title_key + "|";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i)
            out += ';';
        out += keys[i];
    }
    return out;
}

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
    if (name.empty())
        return false;
    if (name[0] == '.')
        return true;
    std::string lower = ascii_lower(name);
    return lower == "system volume information" || lower == "$recycle.bin";
}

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
