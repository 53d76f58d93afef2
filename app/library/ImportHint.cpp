/*
 * Reads a small JSON side file, checks its values and merges them into a book record.
 * apply_import_hint runs the steps in order: find the file, read it within a size limit, parse it,
 * merge it; a failure before the merge leaves the record as it was. The merge consults the
 * metadata read from the book to tell real values from ones guessed from the file name. Fields it
 * sets are listed in the returned AppliedHint when the hint names a valid add-on, and otherwise as
 * user entries in field_sources.
 */
#include "app/library/ImportHint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "meta/Unicode.h"
#include "platform/Json.h"

namespace app::lib_open {

namespace fs = std::filesystem;

namespace {

// Invisible characters that clean_hint_text removes without leaving a space: a zero-width space
// (U+200B) between "a" and "b" gives "ab".
bool default_ignorable(char32_t c)
{
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5
        || (c >= 0x180B && c <= 0x180E) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0
        || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A)
        || (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool hint_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void drop_trailing_spaces(std::string& s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape of a tag, not whether the language exists: 2 to 8 letters, then optional parts
// of 1 to 8 letters or digits, 35 bytes at most. "pt-BR" and "zh-Hant-TW" pass; "e" fails as too
// short, and "en-" fails because the part after its dash is empty.
bool language_tag_shape(std::string_view t)
{
    if (t.empty() || t.size() > 35)
        return false;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t dash = t.find('-', start);
        std::string_view sub = t.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (first) {
            if (sub.size() < 2 || sub.size() > 8 || !std::all_of(sub.begin(), sub.end(), ascii_alpha))
                return false;
        } else if (sub.empty() || sub.size() > 8
            || !std::all_of(sub.begin(), sub.end(), [](char c) { return ascii_alpha(c) || ascii_digit(c); })) {
            return false;
        }
        first = false;
        if (dash == std::string_view::npos)
            return true;
        start = dash + 1;
    }
}

// Strips one known prefix, then keeps digits and X and drops the rest, so "ISBN: 0-8044-2957-X"
// becomes "080442957X". An X is accepted only as the tenth character of the short form. Length and
// characters are checked, the check digit is not computed.
std::optional<std::string> hint_isbn(std::string_view raw)
{
    std::string_view t = meta::trim(raw);
    for (std::string_view prefix : { "urn:isbn:", "URN:ISBN:", "isbn:", "ISBN:" })
        if (t.starts_with(prefix)) {
            t.remove_prefix(prefix.size());
            break;
        }
    std::string v;
    for (char c : t) {
        if (ascii_digit(c))
            v.push_back(c);
        else if (c == 'x' || c == 'X')
            v.push_back('X');
    }
    if (v.size() == 10 && std::all_of(v.begin(), v.begin() + 9, ascii_digit))
        return v;
    if (v.size() == 13 && std::all_of(v.begin(), v.end(), ascii_digit))
        return v;
    return std::nullopt;
}

std::vector<std::string> clean_list(const std::vector<std::string>& in, std::size_t limit)
{
    std::vector<std::string> out;
    // Two limits: at most 64 entries are looked at and at most 16 kept. An entry that cleans to
    // nothing is skipped but still counts towards the 64.
    for (std::size_t i = 0; i < in.size() && i < 64 && out.size() < 16; ++i)
        if (auto c = clean_hint_text(in[i], limit))
            out.push_back(std::move(*c));
    return out;
}

bool plain_entry(const struct stat& st) { return S_ISREG(st.st_mode); }

} // namespace

// Accepts 2 to 6 dot-separated labels of lower-case letters, digits and inner hyphens, 100 bytes
// in all. "org.example.covers" passes with 3 labels; "covers" has too few, and "org..covers" fails
// on its empty middle label.
bool valid_addon_id(std::string_view id)
{
    if (id.empty() || id.size() > 100)
        return false;
    std::size_t labels = 0, start = 0;
    for (;;) {
        std::size_t dot = id.find('.', start);
        std::string_view label = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-'))
                return false;
        ++labels;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return labels >= 2 && labels <= 6;
}

// Makes one line of text: white space of any length becomes a single space, invisible and control
// characters go, and the result is cut to `limit` characters, not bytes. Nothing is returned when
// no text remains, which includes a limit of 0.
std::optional<std::string> clean_hint_text(std::string_view text, std::size_t limit)
{
    // Composed first, so that a letter and its combining accent count as one character against the
    // limit where a composed form exists.
    const std::string composed = meta::nfc(text);
    std::string out;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < composed.size()) {
        char32_t c = meta::next_char(composed, i);
        if (default_ignorable(c))
            continue;
        // Has to come before the control check: tab, line feed and U+0085 are in both ranges, and
        // dropping them as controls would join the words around them.
        if (hint_white_space(c)) {
            // The space is held back until a visible character follows, and not held at all while
            // the output is empty, so neither end gains one.
            pending_space = !out.empty();
            continue;
        }
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            continue;
        if (pending_space)
            out.push_back(' ');
        pending_space = false;
        meta::append_char(out, c);
    }
    drop_trailing_spaces(out);
    if (out.empty())
        return std::nullopt;
    std::size_t count = 0, at = 0;
    while (at < out.size() && count < limit) {
        meta::next_char(out, at);
        ++count;
    }
    // `at` stands on a character boundary, so the cut cannot split a UTF-8 sequence. It may fall
    // just after a space, hence the second trim: "ab cd" with limit 3 gives "ab ", then "ab".
    out.resize(at);
    drop_trailing_spaces(out);
    if (out.empty())
        return std::nullopt;
    return out;
}

// One field of the wrong type refuses the whole hint, not just that field. A null text field or
// series_index counts as absent, but a null list, or a null inside a list, is a wrong type. Values
// are stored as they come; cleaning and range checks happen in apply_hint.
std::optional<library::ImportHint> parse_import_hint(std::string_view text)
{
    auto parsed = platform::json_read_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& o = *parsed;
    library::ImportHint h;
    auto text_field = [&](const char* key, std::optional<std::string>& into) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null())
            return true;
        if (!it->is_string())
            return false;
        into = it->get<std::string>();
        return true;
    };
    auto list_field = [&](const char* key, std::vector<std::string>& into) {
        auto it = o.find(key);
        if (it == o.end())
            return true;
        if (!it->is_array())
            return false;
        for (const auto& e : *it) {
            if (!e.is_string())
                return false;
            into.push_back(e.get<std::string>());
        }
        return true;
    };
    bool ok = text_field("addon", h.addon) && text_field("title", h.title) && list_field("authors", h.authors)
        && text_field("description", h.description) && text_field("language", h.language)
        && text_field("series", h.series) && text_field("publisher", h.publisher)
        && text_field("published", h.published) && list_field("tags", h.tags) && text_field("isbn", h.isbn);
    if (!ok)
        return std::nullopt;
    if (auto it = o.find("series_index"); it != o.end() && !it->is_null()) {
        if (!it->is_number())
            return std::nullopt;
        h.series_index = it->get<double>();
    }
    return h;
}

// Goes field by field, taking a hint value where the record has a gap and, for title, authors and
// series, also where the present value is a guess. An invalid or absent add-on id does not stop
// this: the values are still applied but credited to the user, and the result is empty. An empty
// result therefore does not mean that `book` is unchanged.
std::optional<library::AppliedHint> apply_hint(const library::ImportHint& hint, const meta::FileMetadata& metadata,
    library::BookMeta& book, std::vector<library::FieldSource>& field_sources)
{
    std::optional<std::string> addon;
    if (hint.addon) {
        std::string id(meta::trim(*hint.addon));
        if (valid_addon_id(id))
            addon = std::move(id);
    }
    library::AppliedHint applied;
    if (addon)
        applied.addon = *addon;
    auto guessed = [&](std::string_view f) {
        return std::find(metadata.filled_from_name.begin(), metadata.filled_from_name.end(), f) != metadata.filled_from_name.end();
    };
    // The earlier source of the field, such as a file name guess, goes first, because the value it
    // described has just been replaced.
    auto note = [&](const std::string& field) {
        std::erase_if(field_sources, [&](const library::FieldSource& s) { return s.field == field; });
        if (!addon)
            field_sources.push_back(library::FieldSource { field, library::ProvenanceSource::user });
        else if (std::find(applied.fields.begin(), applied.fields.end(), field) == applied.fields.end())
            applied.fields.push_back(field);
    };
    auto fill = [&](std::optional<std::string>& target, const std::optional<std::string>& value, std::size_t limit,
                    const char* field) {
        // A target that is set blocks the hint even when it was guessed or holds an empty string.
        if (target || !value)
            return;
        if (auto c = clean_hint_text(*value, limit)) {
            target = std::move(c);
            note(field);
        }
    };

    // Asks the metadata rather than `book`, since import_record_from_meta puts the file name in
    // book.title when the file has no title.
    bool own_title = false;
    if (metadata.title)
        own_title = !meta::trim(*metadata.title).empty();
    if ((!own_title || guessed("title")) && hint.title)
        if (auto t = clean_hint_text(*hint.title, 500)) {
            book.title = std::move(*t);
            note("title");
        }
    bool has_author = std::any_of(book.authors.begin(), book.authors.end(),
        [](const library::Contributor& c) { return c.role == library::PersonRole::author; });
    // Names are cleaned before anything is replaced, so a hint whose authors all clean to nothing
    // leaves the guessed ones in place.
    if (!has_author || guessed("authors")) {
        auto names = clean_list(hint.authors, 200);
        if (!names.empty()) {
            std::vector<library::Contributor> people;
            for (auto& n : names)
                people.push_back(library::Contributor { std::move(n), library::PersonRole::author, std::nullopt });
            // People of other roles that the file names stay.
            for (auto& c : book.authors)
                if (c.role != library::PersonRole::author)
                    people.push_back(std::move(c));
            book.authors = std::move(people);
            note("authors");
        }
    }
    fill(book.description, hint.description, 4000, "description");
    fill(book.publisher, hint.publisher, 300, "publisher");
    fill(book.published, hint.published, 64, "published");
    // The index counts only together with a series name from the hint. One that is negative, above
    // 99999 or not finite is dropped while the name is kept. The guessed series goes as a whole: a
    // guessed number 3 does not carry over to a hint without an index.
    if ((book.series.empty() || guessed("series")) && hint.series)
        if (auto s = clean_hint_text(*hint.series, 300)) {
            library::SeriesRef ref { std::move(*s), std::nullopt };
            if (hint.series_index && std::isfinite(*hint.series_index) && *hint.series_index >= 0
                && *hint.series_index <= 99999)
                ref.index = *hint.series_index == 0 ? 0.0 : *hint.series_index; // -0 reads as 0
            book.series = { std::move(ref) };
            note("series");
        }
    if (book.tags.empty()) {
        auto tags = clean_list(hint.tags, 100);
        if (!tags.empty()) {
            book.tags = std::move(tags);
            note("tags");
        }
    }
    if (book.languages.empty() && hint.language) {
        std::string_view tag = meta::trim(*hint.language);
        if (language_tag_shape(tag)) {
            book.languages = { std::string(tag) };
            note("languages");
        }
    }
    // Identifiers of other types neither block the ISBN nor get replaced; it is added after them.
    bool has_isbn = std::any_of(book.identifiers.begin(), book.identifiers.end(),
        [](const library::Identifier& i) { return i.type == "isbn"; });
    if (!has_isbn && hint.isbn)
        if (auto isbn = hint_isbn(*hint.isbn)) {
            book.identifiers.push_back(library::Identifier { "isbn", std::move(*isbn) });
            note("isbn");
        }
    if (!addon)
        return std::nullopt;
    return applied;
}

// The applied hint comes back empty both when no hint could be read and when one was applied
// without a valid add-on id.
std::optional<library::AppliedHint> apply_import_hint(const fs::path& origin, const meta::FileMetadata& metadata,
    library::BookMeta& book, std::vector<library::FieldSource>& field_sources)
{
    auto path = library::import_hint_path(origin);
    if (!path)
        return std::nullopt;
    auto bytes = read_small_file(*path, HINT_FILE_LIMIT);
    if (!bytes)
        return std::nullopt;
    auto hint = parse_import_hint(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!hint)
        return std::nullopt;
    return apply_hint(*hint, metadata, book, field_sources);
}

// Checks the entry twice: by path before opening, then on the open descriptor, since the path may
// name something else by then. lstat describes a link itself, so a link is not a plain file here.
// Testing for a size below 1 first keeps a negative size out of the unsigned comparison.
std::optional<std::vector<uint8_t>> read_small_file(const fs::path& path, std::size_t limit)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !plain_entry(st) || st.st_size < 1 || static_cast<uint64_t>(st.st_size) > limit)
        return std::nullopt;
    // No blocking on a pipe put in its place, and no link followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    struct stat fst {};
    if (::fstat(fd, &fst) == 0 && plain_entry(fst) && fst.st_size >= 1 && static_cast<uint64_t>(fst.st_size) <= limit) {
        // One byte more than allowed, so a file that grows after the size check shows itself: with
        // a limit of 65536, a read reaching 65537 bytes fills the buffer and is refused below
        // instead of being cut short.
        std::vector<uint8_t> buf(limit + 1);
        std::size_t got = 0;
        for (;;) {
            ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
            if (got == buf.size())
                break;
        }
        if (got >= 1 && got <= limit) {
            buf.resize(got);
            out = std::move(buf);
        }
    }
    ::close(fd);
    return out;
}

} // namespace app::lib_open
