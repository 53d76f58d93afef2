/*
 * Turns reader annotations to and from JSON and keeps those of outside books in one JSON file per
 * book key. Reading has two stages: read_reader_annotation checks fields, types and words, then
 * read_store drops records whose content breaks the store's rules. write_outside_annotations runs
 * read_store on the old file before it saves, to learn whether that file must be moved aside. The
 * functions here do not take the mutex from outside_annotations_lock themselves; that is left to
 * their callers.
 */
#include "library/ReaderAnnotations.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "library/Files.h"
#include "library/UserText.h"

namespace library {

namespace {

using platform::Json;
using platform::OrderedJson;

// Builds the error text for a word that matched nothing. For "blue" and COLOR_WORDS it quotes
// blue, then lists amber, sage, slate and rose, separated by commas.
template <std::size_t N>
std::string unknown_word(std::string_view word, const char* const (&words)[N])
{
    std::string m = "unknown variant `" + std::string(word) + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            m += ", ";
        m += "`" + std::string(words[i]) + "`";
    }
    return m;
}

// These lists only fill error messages; color_of_word and source_of_word decide what is accepted,
// so a new word has to be added in both places.
constexpr const char* COLOR_WORDS[] = { "amber", "sage", "slate", "rose" };
constexpr const char* SOURCE_WORDS[] = { "reader", "kobo", "kindle", "koreader", "pocketbook" };

using Text = platform::Result<std::string, std::string>;

const Json* member(const Json& o, const char* key)
{
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

Text required_text(const Json& o, const char* key)
{
    const Json* v = member(o, key);
    if (!v)
        return platform::err("missing field `" + std::string(key) + "`");
    if (!v->is_string())
        return platform::err("invalid type for `" + std::string(key) + "`: expected a string");
    return v->get<std::string>();
}

// Absent gives the fallback; present must be a string.
Text text_or(const Json& o, const char* key, std::string fallback)
{
    if (!member(o, key))
        return fallback;
    return required_text(o, key);
}

// Absent or null gives none.
platform::Result<std::optional<std::string>, std::string> nullable_text(const Json& o, const char* key)
{
    const Json* v = member(o, key);
    if (!v || v->is_null())
        return std::optional<std::string> {};
    if (!v->is_string())
        return platform::err("invalid type for `" + std::string(key) + "`: expected a string");
    return std::optional<std::string>(v->get<std::string>());
}

struct StoreRead {
    std::vector<ReaderAnnotation> list;
    bool exists = false;
    bool whole = true; // every record of the file was kept
};

// No file gives exists false and whole true. A file that cannot be read or parsed gives exists
// true, whole false and an empty list. Otherwise the list holds the kept records, and whole tells
// whether they are all of them.
StoreRead read_store(const std::filesystem::path& path)
{
    StoreRead out;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return out;
    out.exists = true;
    out.whole = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad())
        return out;
    auto doc = platform::json_read_strict(buf.str());
    if (!doc.ok() || !doc.value().is_array())
        return out;
    std::vector<ReaderAnnotation> parsed;
    for (const auto& item : doc.value()) {
        auto rec = read_reader_annotation(item);
        // One record of the wrong shape gives up the file: parsed is discarded and the list stays
        // empty, even if earlier records were good.
        if (!rec.ok())
            return out;
        parsed.push_back(std::move(rec).value());
    }
    bool dropped = false;
    for (auto& r : parsed) {
        // Checked before a record is added, so a file of exactly 5000 good records is whole, while
        // one more record ends the loop and marks the file as cut.
        if (out.list.size() == MAX_OUTSIDE_ANNOTATIONS) {
            dropped = true;
            break;
        }
        // A kept record needs a positive id, a valid cfi if it has one, and some text in the
        // excerpt or the note. A bad one is skipped and the loop goes on.
        if (r.id <= 0 || (r.cfi && !is_valid_reader_cfi(*r.cfi)) || (r.text_excerpt.empty() && r.note.empty())) {
            dropped = true;
            continue;
        }
        out.list.push_back(std::move(r));
    }
    out.whole = !dropped;
    return out;
}

} // namespace

bool is_valid_reader_cfi(std::string_view cfi)
{
    // The prefix alone is 8 bytes and does not end in ")", so the shortest text that passes is
    // "epubcfi()" with 9. The size test comes first because back() must not be called on an empty
    // view.
    return cfi.size() >= 8 && cfi.size() <= MAX_ANNOTATION_CFI_BYTES && cfi.substr(0, 8) == "epubcfi(" && cfi.back() == ')'
        && !has_control_char(cfi);
}

void write_annotation_color(OrderedJson& object, AnnotationColor color) { object["color"] = color_word(color); }
void write_annotation_source(OrderedJson& object, AnnotationSource source) { object["source"] = source_word(source); }

OrderedJson write_reader_annotation(const ReaderAnnotation& a)
{
    OrderedJson o = OrderedJson::object();
    o["id"] = a.id;
    if (a.cfi)
        o["cfi"] = *a.cfi;
    o["textExcerpt"] = a.text_excerpt;
    o["contextBefore"] = a.context_before;
    o["contextAfter"] = a.context_after;
    write_annotation_color(o, a.color);
    o["note"] = a.note;
    o["chapter"] = a.chapter;
    write_annotation_source(o, a.source);
    o["createdAt"] = a.created_at;
    o["updatedAt"] = a.updated_at;
    return o;
}

std::string write_reader_annotation_list(const std::vector<ReaderAnnotation>& list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i)
            out.push_back(',');
        out += platform::json_write(write_reader_annotation(list[i]));
    }
    out.push_back(']');
    return out;
}

platform::Result<AnnotationColor, std::string> parse_annotation_color(std::string_view word)
{
    if (auto c = color_of_word(word))
        return *c;
    return platform::err(unknown_word(word, COLOR_WORDS));
}

platform::Result<AnnotationSource, std::string> parse_annotation_source(std::string_view word)
{
    if (auto s = source_of_word(word))
        return *s;
    return platform::err(unknown_word(word, SOURCE_WORDS));
}

// Every field but cfi is required here. ZB_TRY returns the first error, so the order of the reads
// decides which problem is reported.
platform::Result<ReaderAnnotation, std::string> read_reader_annotation(const Json& o)
{
    if (!o.is_object())
        return platform::err(std::string("invalid type: expected struct ReaderAnnotation"));
    ReaderAnnotation a;
    const Json* id = member(o, "id");
    if (!id)
        return platform::err(std::string("missing field `id`"));
    // An unsigned value above the int64_t maximum, such as 9223372036854775808, is refused before
    // the conversion, which could not hold it.
    if (id->is_number_integer() && !(id->is_number_unsigned() && id->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
        a.id = id->get<int64_t>();
    else
        return platform::err(std::string("invalid type for `id`: expected i64"));
    a.cfi = ZB_TRY(nullable_text(o, "cfi"));
    a.text_excerpt = ZB_TRY(required_text(o, "textExcerpt"));
    a.context_before = ZB_TRY(required_text(o, "contextBefore"));
    a.context_after = ZB_TRY(required_text(o, "contextAfter"));
    a.color = ZB_TRY(parse_annotation_color(ZB_TRY(required_text(o, "color"))));
    a.note = ZB_TRY(required_text(o, "note"));
    a.chapter = ZB_TRY(required_text(o, "chapter"));
    a.source = ZB_TRY(parse_annotation_source(ZB_TRY(required_text(o, "source"))));
    a.created_at = ZB_TRY(required_text(o, "createdAt"));
    a.updated_at = ZB_TRY(required_text(o, "updatedAt"));
    return a;
}

// Only textExcerpt is required. An absent color keeps amber, but a null one is an error, since
// required_text wants a string.
platform::Result<NewReaderAnnotation, std::string> read_new_reader_annotation(const Json& o)
{
    if (!o.is_object())
        return platform::err(std::string("invalid type: expected struct NewReaderAnnotation"));
    NewReaderAnnotation n;
    n.text_excerpt = ZB_TRY(required_text(o, "textExcerpt"));
    n.cfi = ZB_TRY(nullable_text(o, "cfi"));
    n.context_before = ZB_TRY(text_or(o, "contextBefore", ""));
    n.context_after = ZB_TRY(text_or(o, "contextAfter", ""));
    n.note = ZB_TRY(text_or(o, "note", ""));
    n.chapter = ZB_TRY(text_or(o, "chapter", ""));
    if (member(o, "color"))
        n.color = ZB_TRY(parse_annotation_color(ZB_TRY(required_text(o, "color"))));
    n.created_at = ZB_TRY(nullable_text(o, "createdAt"));
    return n;
}

// Null and absent both give none, color included, while an empty note is a present value.
platform::Result<ReaderAnnotationPatch, std::string> read_reader_annotation_patch(const Json& o)
{
    if (!o.is_object())
        return platform::err(std::string("invalid type: expected struct ReaderAnnotationPatch"));
    ReaderAnnotationPatch p;
    p.note = ZB_TRY(nullable_text(o, "note"));
    p.cfi = ZB_TRY(nullable_text(o, "cfi"));
    if (auto color = ZB_TRY(nullable_text(o, "color")))
        p.color = ZB_TRY(parse_annotation_color(*color));
    return p;
}

std::vector<ReaderAnnotation> to_reader_annotations(const std::vector<Annotation>& list)
{
    std::vector<ReaderAnnotation> out;
    out.reserve(list.size());
    // The braces fill ReaderAnnotation by position, so this list has to follow the order of its
    // fields; two swapped strings would still compile.
    for (const auto& a : list)
        out.push_back(ReaderAnnotation { a.id, a.cfi, a.text_excerpt, a.context_before, a.context_after, a.color, a.note, a.chapter,
            a.source, a.created_at, a.updated_at });
    return out;
}

// Hashes the path's text as given, without normalizing it, so "a/b" and "a/./b" get different
// keys.
std::string outside_book_key(const std::filesystem::path& book_path) { return sha256_hex(book_path.string()); }

std::filesystem::path outside_annotations_path(const std::filesystem::path& data_dir, std::string_view key)
{
    return data_dir / OUTSIDE_ANNOTATIONS_FOLDER / (std::string(key) + ".json");
}

// The static is created once, on first use. std::mutex is not recursive, so a thread that holds it
// must not lock it again.
std::mutex& outside_annotations_lock()
{
    static std::mutex m;
    return m;
}

std::vector<ReaderAnnotation> read_outside_annotations(const std::filesystem::path& data_dir, std::string_view key)
{
    return read_store(outside_annotations_path(data_dir, key)).list;
}

// The given list becomes the file's whole content and is not merged with what was stored. If
// creating the folder or moving the old file fails, the function returns before anything is
// overwritten.
platform::Result<void, std::error_code> write_outside_annotations(const std::filesystem::path& data_dir, std::string_view key,
    const std::vector<ReaderAnnotation>& list)
{
    const auto path = outside_annotations_path(data_dir, key);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return platform::err(ec);
    StoreRead stored = read_store(path);
    if (stored.exists && !stored.whole) {
        auto aside = path.parent_path() / (std::string(key) + ".unreadable-" + random_hex(4) + ".json");
        std::filesystem::rename(path, aside, ec);
        if (ec)
            return platform::err(ec);
    }
    return write_file_replacing(path, write_reader_annotation_list(list));
}

} // namespace library
