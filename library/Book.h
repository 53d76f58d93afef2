/*
 * Holds the plain data types that the rest of the library passes around, with the word conversions
 * for their enums. BookRecord gathers one book: its descriptive BookMeta, its files, its reading
 * state and the sources of its fields. The defaulted comparisons cover each field and the order of
 * lists, so reordered tags or authors count as a difference.
 */
#pragma once
// Book records as the library reads and writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace library {

enum class PersonRole : uint8_t { author, translator, editor, illustrator };
const char* role_word(PersonRole r);
PersonRole parse_role(std::string_view word); // any other word is author

// Equality here includes the sort form; same_people is the comparison that leaves it out.
struct Contributor {
    std::string name;
    PersonRole role = PersonRole::author;
    std::optional<std::string> sort;
    bool operator==(const Contributor&) const = default;
};

// The same names in the same roles and order; an author's sort form belongs
// to the name row and is not compared.
bool same_people(const std::vector<Contributor>& a, const std::vector<Contributor>& b);

struct SeriesRef {
    std::string name;
    // A double, so a volume between two others can be 1.5; none when the series has no number.
    std::optional<double> index;
    bool operator==(const SeriesRef&) const = default;
};

// Ordered by type, then value, which lets BookEdit.cpp sort identifiers and drop duplicates.
struct Identifier {
    std::string type;
    std::string value;
    bool operator==(const Identifier&) const = default;
    auto operator<=>(const Identifier&) const = default;
};

struct Original {
    std::string title;
    std::optional<std::string> language;
    bool operator==(const Original&) const = default;
};

enum class BookKind : uint8_t { book, comic };

struct BookMeta {
    std::string title;
    std::optional<std::string> title_sort, subtitle, description, publisher, published;
    // Edits accept 1 to 10; none means unrated, so 0 is not used for that.
    std::optional<uint8_t> rating;
    bool favourite = false;
    std::vector<Contributor> authors;
    // The first entry matters: renumbering in an edit changes only that one.
    std::vector<SeriesRef> series;
    std::vector<std::string> tags;
    // The order matters: an edit of the single language puts it first.
    std::vector<std::string> languages;
    std::vector<Identifier> identifiers;
    std::optional<Original> original;
    BookKind kind = BookKind::book;
    bool operator==(const BookMeta&) const = default;
};

enum class ReadingStatus : uint8_t { unread, reading, finished, set_aside };
const char* status_word(ReadingStatus s);
ReadingStatus parse_status(std::string_view word);

struct ReadingOrigin {
    enum Kind : uint8_t { here, device, service } kind = here;
    std::string id, name;
    bool operator==(const ReadingOrigin&) const = default;
};

// Comparison includes updated_at, so two states that differ only in when they were written are
// unequal.
struct ReadingState {
    ReadingStatus status = ReadingStatus::unread;
    std::optional<double> progress;
    std::optional<std::string> last_opened_at, finished_at, read_at, started_at;
    std::optional<std::string> updated_at; // set by the writer
    ReadingOrigin origin;
    bool operator==(const ReadingState&) const = default;
};

// The underscore in export_ is there because export is a C++ keyword; its word is plain "export".
enum class ProvenanceSource : uint8_t { file, filename, calibre, export_, user, addon };
const char* source_word(ProvenanceSource s);
ProvenanceSource parse_provenance_source(std::string_view word);

struct ProvenanceEntry {
    std::string field;
    ProvenanceSource source = ProvenanceSource::user;
    std::optional<std::string> source_id, at;
    bool operator==(const ProvenanceEntry&) const = default;
};

struct FileRecord {
    int64_t id = 0;
    std::string uid;
    int64_t book_id = 0;
    std::string format, path;
    int64_t size = 0, mtime_ms = 0;
    std::string sha256;
    bool missing = false;
    std::optional<std::string> origin_path;
    std::optional<int64_t> derived_from;
    bool drm = false, has_cover = false;
    // Three states: yes, no and not known.
    std::optional<bool> pdf_reflowable;
    bool operator==(const FileRecord&) const = default;
};

struct BookRecord {
    int64_t id = 0;
    std::string uid;
    std::string added_at, modified_at;
    std::optional<std::string> trashed_at;
    int64_t revision = 0;
    std::optional<std::string> cover;
    bool cover_crop = true;
    // None leaves the reading direction unset, which is different from false.
    std::optional<bool> comic_rtl;
    std::optional<int64_t> comic_pages;
    BookMeta book_meta;
    std::vector<FileRecord> files;
    // None means the book has no reading state at all, as opposed to an unread one.
    std::optional<ReadingState> reading_state;
    std::vector<ProvenanceEntry> provenance;
};

} // namespace library
