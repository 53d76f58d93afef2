#pragma once
// An annotation: a highlighted passage with an optional note, or a note on
// its own, kept in the library database. Its fields, its colour and source
// words, the checks on its position and external key, and reading one back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/Error.h"

namespace library {

inline constexpr std::size_t MAX_ANNOTATION_CFI_BYTES = 2048;
inline constexpr std::size_t MAX_EXTERNAL_KEY_BYTES = 256;
inline constexpr int64_t MAX_ANNOTATIONS_PER_BOOK = 5000;

enum class AnnotationColor : uint8_t { amber, sage, slate, rose };
enum class AnnotationSource : uint8_t { reader, kobo, kindle, koreader, pocketbook };

const char* color_word(AnnotationColor c);
const char* source_word(AnnotationSource s);
// Exact words only.
std::optional<AnnotationColor> color_of_word(std::string_view word);
std::optional<AnnotationSource> source_of_word(std::string_view word);
// Stored words: trimmed, ASCII case folded; anything else reads as the default.
AnnotationColor color_of_stored(std::string_view word);
AnnotationSource source_of_stored(std::string_view word);

struct Annotation {
    int64_t id = 0;
    int64_t book_id = 0;
    std::optional<int64_t> file_id;
    std::optional<std::string> cfi;
    std::string text_excerpt, context_before, context_after;
    AnnotationColor color = AnnotationColor::amber;
    std::string note, chapter;
    AnnotationSource source = AnnotationSource::reader;
    std::optional<std::string> external_key;
    std::string created_at, updated_at;
    bool operator==(const Annotation&) const = default;
};

// Texts raw: creation cleans them.
struct NewAnnotation {
    std::optional<int64_t> file_id;
    std::optional<std::string> cfi;
    std::string text_excerpt, context_before, context_after, note, chapter;
    std::optional<std::string> external_key, created_at;
    AnnotationColor color = AnnotationColor::amber;
    AnnotationSource source = AnnotationSource::reader;
};

// Absent fields leave the stored value alone; a blank cfi removes the position.
struct AnnotationPatch {
    std::optional<AnnotationColor> color;
    std::optional<std::string> note, cfi;
};

// One entry of an annotation undo step: the states before and after.
struct AnnotationChange {
    int64_t annotation_id = 0, book_id = 0;
    std::optional<Annotation> before, after;
    bool operator==(const AnnotationChange&) const = default;
};

// The fourteen columns in the order of the record's fields.
inline constexpr std::string_view ANNOTATION_COLUMNS = "id, book_id, file_id, cfi, text_excerpt, context_before, context_after,\n"
                                                       "color, note, chapter, source, external_key, created_at, updated_at";

[[nodiscard]] LibResult<bool> annotations_table_exists(sql::Connection& c);
[[nodiscard]] sql::SqlResult<Annotation> annotation_from_row(const sql::Statement& st);
// None without such a row or without the table.
[[nodiscard]] LibResult<std::optional<Annotation>> read_annotation(sql::Connection& c, int64_t id);

// Trimmed; blank gives none; over the byte limit or holding a control
// character is the invalid error "annotation cfi" / "annotation external key".
[[nodiscard]] LibResult<std::optional<std::string>> validate_annotation_cfi(const std::optional<std::string>& cfi);
[[nodiscard]] LibResult<std::optional<std::string>> validate_annotation_external_key(const std::optional<std::string>& key);

} // namespace library
