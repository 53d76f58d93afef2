/*
 * Turns a book file into metadata and then into the record an import stores. read_file_metadata
 * picks the reader by file name and, for comics, fills gaps from the file name and then from the
 * folder. Each guessed field is listed in filled_from_name, which import_record_from_meta turns
 * into field sources marked as coming from the file name. scanned_file_metadata chains the two for
 * a folder scan and adds the facts about the file itself.
 */
#include "app/library/ImportMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "meta/BookFormat.h"
#include "meta/Comic.h"
#include "meta/FileName.h"
#include "meta/ReadMetadata.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

namespace app::lib_open {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SERIES_CHARS = 200;

// Lower-cased folder names that say where a file lies, not what it is.
constexpr std::string_view COMMON_FOLDERS[] = {
    "downloads", "download", "загрузки", "desktop", "рабочий стол", "documents", "документы", "manga", "манга",
    "comics", "comic", "комиксы", "комикс", "manhwa", "манхва", "manhua", "маньхуа", "zerez", "книги", "library",
    "библиотека", "reading", "read", "import", "imports", "new folder", "новая папка", "temp", "tmp", "unsorted",
    "misc", "other", "inbox", "calibre", "calibre library", "zolva", "zolvabooks", "pictures", "images", "files",
    "файлы", "home", "users", "var", "private", "unknown author", "неизвестный автор",
};

// Underscores count as word breaks only when the name has no space: "Saga_012" becomes "Saga 012",
// while "Saga 01_02" stays as it is.
void underscores_to_spaces(std::string& s)
{
    if (s.find(' ') == std::string::npos && s.find('_') != std::string::npos)
        std::replace(s.begin(), s.end(), '_', ' ');
}

// Refuses hidden folders, names without a letter, two working-folder prefixes and the common names
// above. The list is matched against the whole lower-cased name, so "Manga" is refused but "Manga
// Classics" is not.
bool folder_names_series(const std::string& name)
{
    std::string_view t = meta::trim(name);
    if (t.empty() || t.front() == '.' || !meta::has_letter(t))
        return false;
    std::string lower = meta::lower_full(t);
    if (lower.starts_with("zolvabooks-") || lower.starts_with("import-"))
        return false;
    return std::find(std::begin(COMMON_FOLDERS), std::end(COMMON_FOLDERS), lower) == std::end(COMMON_FOLDERS);
}

// Uses the folder that holds the file or, when that name is only numbering, the one above it, and
// looks no higher. An origin without a folder gives nothing.
std::optional<std::string> series_from_folder(std::string_view origin)
{
    fs::path parent = fs::path(std::string(origin)).parent_path();
    std::string name = parent.filename().string();
    if (meta::is_numbering_only(name))
        name = parent.parent_path().filename().string();
    if (!folder_names_series(name))
        return std::nullopt;
    return meta::clean_meta_text(meta::trim(name), SERIES_CHARS);
}

// Acts only when the authors are listed as guessed, so authors read from the file stay, as do
// people of other roles. The list entry goes with them, or the record would claim a guess that is
// no longer there.
void drop_guessed_authors(meta::FileMetadata& m)
{
    auto it = std::find(m.filled_from_name.begin(), m.filled_from_name.end(), "authors");
    if (it == m.filled_from_name.end())
        return;
    m.filled_from_name.erase(it);
    std::erase_if(m.people, [](const meta::MetaPerson& p) { return p.role == meta::PersonRole::author; });
}

void set_guessed_series(meta::FileMetadata& m, std::string name, std::optional<double> number)
{
    m.series.clear();
    m.series.push_back(meta::MetaSeries { number, std::move(name) });
    if (std::find(m.filled_from_name.begin(), m.filled_from_name.end(), "series") == m.filled_from_name.end())
        m.filled_from_name.push_back("series");
}

} // namespace

// Trailing brackets are cut first so that a year in them is not taken for the number. A run of
// digits and dots must parse as a whole: "12." loses its dot and gives 12, "1.5" gives 1.5, and
// "1.2.3" is skipped in favour of the next run.
std::optional<double> issue_number(std::string_view text)
{
    std::string s(meta::trim(text));
    underscores_to_spaces(s);
    s = meta::strip_trailing_brackets(s);
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] < '0' || s[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.'))
            ++end;
        std::string run = s.substr(i, end - i);
        while (!run.empty() && run.back() == '.')
            run.pop_back();
        char* stop = nullptr;
        double v = std::strtod(run.c_str(), &stop);
        if (stop && *stop == '\0' && std::isfinite(v))
            return v;
        i = end;
    }
    return std::nullopt;
}

// Tries the patterns from the most to the least specific and stops at the first that fits. Where
// none gives a usable name, the metadata is left as it was.
void guess_comic_series(meta::FileMetadata& m, std::string_view file_name, std::string_view origin)
{
    std::string stem(meta::trim(meta::file_name_stem(file_name)));
    underscores_to_spaces(stem);
    const std::string core = meta::strip_trailing_brackets(stem);
    const std::vector<std::string> parts = meta::split_on_dashes(core);

    // Takes the name from the folder and the number from the given text. Guessed authors are
    // dropped only once a folder name was found, so a failed rule changes nothing.
    auto folder_rule = [&](std::string_view number_from, bool number_first) {
        auto name = series_from_folder(origin);
        if (!name)
            return;
        set_guessed_series(m, *name, issue_number(number_from));
        if (number_first)
            drop_guessed_authors(m);
    };

    // Handles "Saga - 012": the left part is the series, so an author guessed from the same name
    // is dropped. If the left part cleans to nothing, the rules below still get their turn.
    if (parts.size() == 2 && meta::is_numbering_only(parts[1]) && !meta::is_numbering_only(parts[0])
        && meta::has_letter(parts[0])) {
        if (auto name = meta::clean_meta_text(parts[0], SERIES_CHARS)) {
            set_guessed_series(m, *name, issue_number(parts[1]));
            drop_guessed_authors(m);
            return;
        }
    }
    if (parts.size() >= 2 && meta::is_numbering_only(parts[0])) {
        folder_rule(parts[0], true);
        return;
    }
    if (meta::is_numbering_only(core)) {
        folder_rule(core, false);
        return;
    }
    auto parsed = meta::split_trailing_number(core, true);
    // A whole number from 1900 to 2099 at the end is taken for a year, not an issue: "Saga 2019"
    // goes to the folder rule, while "Saga 12" gives series "Saga" with number 12.
    const bool year = parsed && parsed->first >= 1900 && parsed->first <= 2099 && std::floor(parsed->first) == parsed->first;
    if (!parsed || year || meta::is_numbering_only(parsed->second)) {
        folder_rule(core, false);
        return;
    }
    set_guessed_series(m, parsed->second, parsed->first);
}

ImportFileMetadata read_file_metadata(const fs::path& path, std::string_view file_name, std::string_view origin)
{
    ImportFileMetadata out;
    auto format = meta::book_format_for_path(file_name);
    if (format != meta::BookFormat::Comic) {
        out.metadata = meta::read_book_metadata(path, file_name);
        return out;
    }
    meta::ComicMetadata comic = meta::read_comic_metadata(path);
    out.metadata = std::move(comic.metadata);
    // Runs before the series guess, which both checks whether a series is still missing and may
    // withdraw the authors guessed here.
    meta::fill_from_file_name(out.metadata, file_name);
    if (out.metadata.series.empty())
        guess_comic_series(out.metadata, file_name, origin);
    out.comic = true;
    if (!out.metadata.problem) {
        // Set only for a comic marked right to left; otherwise it stays unset rather than false. A
        // page count of 0 likewise stays unset.
        if (comic.manga_rtl)
            out.comic_rtl = true;
        if (comic.page_count > 0)
            out.page_count = comic.page_count;
    }
    return out;
}

ImportBookRecord import_record_from_meta(const meta::FileMetadata& m, std::string_view file_name)
{
    ImportBookRecord out;
    auto& b = out.book;
    // A title made only of white space counts as missing, and the file name is used, extension
    // included if the caller passed one.
    bool has_title = false;
    if (m.title) {
        std::size_t i = 0;
        while (i < m.title->size() && !has_title)
            has_title = !meta::is_white_space(meta::next_char(*m.title, i));
    }
    b.title = has_title ? *m.title : std::string(file_name);
    b.subtitle = m.subtitle;
    b.description = m.description;
    b.publisher = m.publisher;
    b.published = m.published;
    for (const auto& p : m.people)
        b.authors.push_back(library::Contributor { p.name, static_cast<library::PersonRole>(p.role), p.sort });
    for (const auto& s : m.series)
        b.series.push_back(library::SeriesRef { s.name, s.index });
    b.tags = m.tags;
    b.languages = m.languages;
    for (const auto& id : m.identifiers)
        b.identifiers.push_back(library::Identifier { id.scheme, id.value });
    for (const auto& f : m.filled_from_name)
        out.field_sources.push_back(library::FieldSource { f, library::ProvenanceSource::filename });
    return out;
}

library::FileMetadataResult scanned_file_metadata(const fs::path& path, std::string_view name, std::string_view rel_path)
{
    // The relative path serves as the origin, so a series guess sees no folder above the scanned
    // one.
    ImportFileMetadata read = read_file_metadata(path, name, rel_path);
    auto record = import_record_from_meta(read.metadata, name);
    library::FileMetadataResult out;
    out.record.meta = std::move(record.book);
    out.record.comic = read.comic;
    if (read.comic)
        out.record.meta.kind = library::BookKind::comic;
    out.filled_from_name = read.metadata.filled_from_name;
    out.comic_reader = read.comic;
    // Reports a comic whose reader gave up with `unsupported`; other problems leave it false.
    out.rar = read.comic && read.metadata.problem == meta::ReadProblem::unsupported;
    out.comic_rtl = read.comic_rtl;
    if (read.page_count)
        out.comic_pages = static_cast<int64_t>(*read.page_count);
    out.drm = read.metadata.is_protected;
    out.has_cover = read.metadata.cover.has_value();
    out.pdf_reflowable = read.metadata.pdf_reflowable;
    return out;
}

} // namespace app::lib_open
