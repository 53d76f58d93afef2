/*
 * Writes the annotations of books that are not in the trash to Markdown files, one per book, while
 * keeping what the user wrote in them. A run first scans the notes folder and its direct
 * subfolders into tables of owners, by path and by book uid, and only then starts to write. For
 * each book it settles a free name, looks up the file the book had before, merges the new region
 * into the existing text and removes the old file last. Two sets remember the names taken and the
 * files written by earlier books in the same run.
 */
#include "library/NotesWriter.h"

#include <fstream>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "library/AnnotationQueries.h"
#include "library/AnnotationText.h"
#include "library/BookReader.h"
#include "library/FileNames.h"
#include "library/Files.h"
#include "library/NotesFile.h"
#include "platform/Utf8.h"
#include "textkey/Text.h"

namespace library {

namespace {

namespace fs = std::filesystem;

// Starts as user, so a scanned Markdown file that is unreadable, too large or without a marker is
// never taken as a target. An unowned_app file has the region marker but no uid, and a book may
// adopt it.
struct Owner {
    enum Kind : uint8_t { book, unowned_app, user } kind = user;
    std::string uid;
};

struct UidFile {
    fs::path full;
    std::string rel_key;
};

struct Tables {
    std::unordered_map<std::string, Owner> owners; // by relative key
    // When two files carry the same uid, the first one scanned stays here. The notes folder is
    // scanned before its subfolders, so a copy there wins.
    std::unordered_map<std::string, UidFile> by_uid;
    std::vector<fs::path>* skipped = nullptr;
};

enum class ReadOutcome : uint8_t { ok, unreadable, too_large };

// The text is filled only when the outcome is ok.
struct TextRead {
    ReadOutcome outcome = ReadOutcome::unreadable;
    std::string text;
};

TextRead read_capped(const fs::path& p)
{
    TextRead r;
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec)
        return r;
    if (size > MAX_NOTES_FILE_BYTES) {
        r.outcome = ReadOutcome::too_large;
        return r;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return r;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A file that shrank since its size was taken gives fewer bytes, and without this cut the text
    // would end in NUL characters.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The file may have grown since its size was taken.
    if (in.peek() != std::char_traits<char>::eof()) {
        r.outcome = ReadOutcome::too_large;
        return r;
    }
    // Text that is not UTF-8 keeps the initial outcome, unreadable, so no caller merges into it.
    if (!platform::is_valid_utf8(text))
        return r;
    r.outcome = ReadOutcome::ok;
    r.text = std::move(text);
    return r;
}

bool is_regular_no_link(const fs::path& p)
{
    // The entry itself is examined, not what it points to, so a link to a regular file gives
    // false, and so does a missing path.
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// For "a.MD" the dot is at 1 and the size is 4, so 4 - 1 = 3 passes. A bare ".md" has its dot at 0
// and is refused.
bool has_md_extension(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 3)
        return false;
    return (name[dot + 1] == 'm' || name[dot + 1] == 'M') && (name[dot + 2] == 'd' || name[dot + 2] == 'D');
}

// The prefix is the subfolder's name, or empty for the notes folder itself. It becomes part of the
// key, as in "herbert/dune.md", which is the form write_notes_files builds for its candidates, so
// the two can be matched.
void scan_notes_folder(const fs::path& folder, const std::optional<std::string>& prefix, Tables& t)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    std::size_t looked = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        if (sec)
            continue;
        // Entries of any type count toward the limit, Markdown or not, which bounds the work in a
        // folder full of other files.
        if (++looked > NOTES_SCAN_ENTRIES)
            break;
        std::string name = it->path().filename().string();
        if (st.type() != fs::file_type::regular || !has_md_extension(name))
            continue;
        fs::path rel = prefix ? fs::path(*prefix) / name : fs::path(name);
        std::string key = notes_path_key(rel);
        Owner owner;
        TextRead read = read_capped(it->path());
        if (read.outcome == ReadOutcome::too_large && t.skipped)
            t.skipped->push_back(it->path());
        if (read.outcome == ReadOutcome::ok) {
            if (auto uid = read_notes_owner_uid(read.text)) {
                owner = Owner { Owner::book, *uid };
                t.by_uid.try_emplace(*uid, UidFile { it->path(), key });
            } else if (read.text.find(REGION_START) != std::string::npos) {
                owner.kind = Owner::unowned_app;
            }
        }
        // Names that differ only in case share a key, and the first one scanned decides the owner.
        t.owners.try_emplace(key, std::move(owner));
    }
}

// Inside `root` or equal to it, both made canonical; false when either cannot be.
bool leads_inside(const fs::path& p, const fs::path& root)
{
    std::error_code ec;
    fs::path a = fs::canonical(p, ec);
    if (ec)
        return false;
    fs::path b = fs::canonical(root, ec);
    if (ec)
        return false;
    // Comparing whole components rather than characters keeps "/notes2" from passing as inside
    // "/notes". Running out of components in the path before the root ends means it lies above the
    // root.
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai)
        if (ai == a.end() || *ai != *bi)
            return false;
    return true;
}

// For base "Dune" and id 7 the names run "Dune", "Dune (7)", "Dune (7-2)", "Dune (7-3)". The id
// keeps books with the same title apart, and the counter helps when even that name is taken.
std::string candidate_name(const std::string& base, int64_t id, uint64_t n)
{
    if (n == 0)
        return base;
    if (n == 1)
        return base + " (" + std::to_string(id) + ")";
    return base + " (" + std::to_string(id) + "-" + std::to_string(n) + ")";
}

bool is_name_hostile(UChar32 c)
{
    return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|' || c <= 0x1F
        || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::string cut_name_bytes(std::string_view text, std::size_t limit)
{
    // The character limit is set out of reach, so only the byte limit applies. The trimming
    // follows the cut because a cut can leave a space or dot at the end.
    std::string s = truncate_to_limits(text, std::numeric_limits<std::size_t>::max(), limit);
    while (!s.empty() && (s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string file_name_part(std::string_view text, std::string_view fallback, std::size_t limit)
{
    std::string_view t = textkey::trim_ws(text);
    // Hostile characters and white space both end a piece.
    std::string joined;
    // A separator is only remembered here and written as one space before the next kept character,
    // so "a: b" becomes "a b" and no space is added at either end.
    bool gap = false;
    const auto* s = reinterpret_cast<const uint8_t*>(t.data());
    const auto len = static_cast<int32_t>(t.size());
    for (int32_t i = 0; i < len;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // Ill-formed bytes give a negative c and are copied through unchanged.
        if (c >= 0 && (is_name_hostile(c) || u_isUWhiteSpace(c))) {
            gap = true;
            continue;
        }
        if (gap && !joined.empty())
            joined.push_back(' ');
        gap = false;
        joined.append(t.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    std::string_view v = joined;
    while (!v.empty() && (v.front() == '.' || v.front() == ' '))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == '.' || v.back() == ' '))
        v.remove_suffix(1);
    if (v.empty())
        return std::string(fallback);
    std::string cut = cut_name_bytes(v, limit);
    if (cut.empty())
        return std::string(fallback);
    // This has to follow the cut, since shortening a longer name can produce a reserved one.
    if (is_reserved_device_name(cut))
        cut.insert(0, "_");
    return cut;
}

std::string notes_path_key(const fs::path& p)
{
    std::string key;
    bool first = true;
    for (const auto& part : p) {
        if (!first)
            key.push_back('/');
        first = false;
        key += textkey::lower_full(part.string());
    }
    return key;
}

// Compares the paths as text, without touching the disk or resolving links. A trailing separator
// makes no difference: "/a/b/" has no file name after normalizing, so its parent "/a/b" is used.
bool paths_equal(const fs::path& a, const fs::path& b)
{
    auto strip = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    return strip(a) == strip(b);
}

// Database errors and failed writes end the run at once. Files already written stay as they are,
// and the counts are not returned. Problems with a single notes file only put it in the skipped
// list.
LibResult<NotesSyncCounts> write_notes_files(sql::Connection& c, const fs::path& folder_in, const NotesOptions& options)
{
    NotesSyncCounts counts;
    std::error_code ec;
    // A link to a folder is accepted and written through, as the folder check accepts it.
    if (!folder_in.is_absolute() || !fs::is_directory(folder_in, ec))
        return platform::err(LibraryError(ErrorKind::not_found));
    // Both the scanned paths and the chosen targets are built on this folder, so their full keys
    // can be compared with each other.
    const fs::path folder = [&] {
        fs::path f = folder_in.lexically_normal();
        return f.has_filename() ? f : f.parent_path();
    }();

    // Ordered by id, so when two new books want the same free name, the lower id gets the plain
    // one. Without an annotations table the list stays empty and no file is written.
    std::vector<int64_t> ids;
    if (ZB_TRY(annotations_table_exists(c))) {
        auto st = ZB_TRY(c.cached("SELECT DISTINCT a.book_id\nFROM annotations a\nJOIN books b ON b.id = a.book_id\n"
                                  "WHERE b.trashed_at IS NULL\nORDER BY a.book_id"));
        while (ZB_TRY(st->step()))
            ids.push_back(st->i64(0));
    }

    Tables t;
    t.skipped = &counts.skipped;
    scan_notes_folder(folder, std::nullopt, t);
    {
        fs::directory_iterator it(folder, ec);
        std::size_t looked = 0;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            auto st = it->symlink_status(sec);
            if (sec)
                continue;
            if (++looked > NOTES_AUTHOR_FOLDERS)
                break;
            std::string name = it->path().filename().string();
            // Folders starting with a dot can be passed over because file_name_part strips leading
            // dots, so no author folder made here has such a name.
            if (st.type() == fs::file_type::directory && platform::is_valid_utf8(name) && !name.empty() && name[0] != '.')
                scan_notes_folder(it->path(), name, t);
        }
    }

    // The first set holds relative keys of names taken in this run, the second full keys of files
    // whose content is already up to date. Lookups must use the matching kind of key.
    std::unordered_set<std::string> claimed, written;
    for (int64_t id : ids) {
        auto annotations = ZB_TRY(list_book_annotations(c, id));
        if (annotations.empty())
            continue;
        auto loaded = load_book(c, id);
        // A book that vanished after the ids were read is passed over; any other error ends the
        // run.
        if (!loaded) {
            if (loaded.error().kind == ErrorKind::not_found || loaded.error().kind == ErrorKind::book_not_found)
                continue;
            return platform::err(std::move(loaded).error());
        }
        const BookRecord& book = loaded.value();
        counts.total_notes += annotations.size();

        const std::vector<std::string> authors = author_display_names(book.book_meta);
        const std::string title = file_name_part(book.book_meta.title, "Untitled", NOTES_TITLE_BYTES);
        const std::string author = authors.empty() ? std::string("Unknown") : file_name_part(authors.front(), "Unknown", NOTES_AUTHOR_BYTES);
        std::optional<std::string> sub;
        std::string base;
        if (options.group_by_author) {
            sub = author;
            base = title;
        } else if (!authors.empty()) {
            // The limit covers the whole name: an author of 120 bytes and the 5-byte separator
            // leave 55 of the 180 bytes for the title. The joined name is cut again, so the empty
            // and reserved cases need checking again too.
            base = cut_name_bytes(author + " \xE2\x80\x94 " + title, NOTES_TITLE_BYTES);
            if (base.empty())
                base = "Untitled";
            if (is_reserved_device_name(base))
                base.insert(0, "_");
        } else {
            base = title;
        }

        // Never write through an author folder that is a link leading outside.
        if (sub) {
            fs::path dir = folder / *sub;
            // A dangling link is skipped as well, since leads_inside cannot resolve it.
            std::error_code lec;
            if (fs::symlink_status(dir, lec).type() == fs::file_type::symlink && !leads_inside(dir, folder)) {
                counts.skipped.push_back(dir);
                continue;
            }
        }

        fs::path rel, full;
        std::string rel_key;
        // Counting from zero each time lets a book return to its plain name once that is free. A
        // name is usable if the scan found no owner, an adoptable file or this book's own file, no
        // earlier book claimed it, and the disk holds nothing or a regular file there.
        for (uint64_t n = 0;; ++n) {
            std::string file = candidate_name(base, book.id, n) + ".md";
            rel = sub ? fs::path(*sub) / file : fs::path(file);
            rel_key = notes_path_key(rel);
            auto owner = t.owners.find(rel_key);
            if (owner != t.owners.end() && owner->second.kind != Owner::unowned_app
                && !(owner->second.kind == Owner::book && owner->second.uid == book.uid))
                continue;
            if (claimed.count(rel_key))
                continue;
            full = folder / rel;
            // A folder or a link under a notes name is nobody's notes file.
            std::error_code lec;
            auto type = fs::symlink_status(full, lec).type();
            if (type != fs::file_type::not_found && type != fs::file_type::regular)
                continue;
            claimed.insert(rel_key);
            break;
        }
        const std::string full_key = notes_path_key(full);

        fs::create_directories(full.parent_path(), ec);
        if (ec)
            return platform::err(map_io_error(ec));

        // The file this book had under another name, if any. It is dropped when it is the target
        // itself, when an earlier book in this run has written to it, or when it is no longer a
        // regular file.
        std::optional<UidFile> previous;
        if (!book.uid.empty()) {
            if (auto node = t.by_uid.extract(book.uid)) {
                UidFile& f = node.mapped();
                if (notes_path_key(f.full) != full_key && !written.count(notes_path_key(f.full)) && is_regular_no_link(f.full))
                    previous = std::move(f);
            }
        }

        std::optional<std::string> existing;
        bool from_new = false;
        if (is_regular_no_link(full)) {
            // An existing target takes precedence: the old file is then neither merged nor
            // removed.
            previous.reset();
            TextRead r = read_capped(full);
            // A file that cannot be read whole as text is nobody's to replace.
            if (r.outcome != ReadOutcome::ok) {
                counts.skipped.push_back(full);
                continue;
            }
            existing = std::move(r.text);
            from_new = true;
        }
        // After a rename the user's own text comes along from the old file. If that cannot be
        // read, the book gets a fresh file.
        if (!existing && previous) {
            TextRead r = read_capped(previous->full);
            if (r.outcome == ReadOutcome::ok)
                existing = std::move(r.text);
            else if (r.outcome == ReadOutcome::too_large)
                counts.skipped.push_back(previous->full);
        }

        // Must come before the annotations are moved into the renderer below, as it needs their
        // count.
        const FrontMatterValues values = front_matter_values(book, annotations.size());
        const std::string body
            = render_annotations_markdown({ AnnotationGroup { book.book_meta.title, authors, std::move(annotations) } });
        const std::string region = render_app_region(book.uid, body, options.frontmatter);
        const std::string text = existing ? rewrite_notes_file(*existing, region, values, options.frontmatter, options.wikilinks)
                                          : fresh_notes_file(region, values, options.frontmatter, options.wikilinks);

        // Text carried over from an old name never counts as unchanged, because the target does
        // not exist yet and has to be written.
        if (!previous && from_new && existing && text == *existing) {
            written.insert(full_key);
            ++counts.unchanged;
            continue;
        }
        if (auto w = write_file_replacing(full, text); !w)
            return platform::err(map_io_error(w.error()));
        written.insert(full_key);
        ++counts.synced;

        // The old file goes only after the new one is written, so a failed write loses nothing. It
        // is read again because it may have changed meanwhile, and it stays unless it still names
        // this book's uid.
        if (previous && !book.uid.empty() && !written.count(notes_path_key(previous->full))) {
            TextRead again = read_capped(previous->full);
            if (again.outcome == ReadOutcome::ok && read_notes_owner_uid(again.text) == std::optional<std::string>(book.uid)) {
                std::error_code rec;
                if (fs::remove(previous->full, rec)) {
                    // Frees the name for books later in this run.
                    t.owners.erase(previous->rel_key);
                    fs::path parent = previous->full.parent_path();
                    // The notes folder itself must survive even when the old file was the last
                    // thing in it.
                    if (!paths_equal(parent, folder))
                        fs::remove(parent, rec); // only an empty folder goes
                }
            }
        }
    }
    return counts;
}

} // namespace library
