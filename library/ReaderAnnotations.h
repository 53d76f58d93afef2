#pragma once
// Annotations as the reader windows exchange them (one record for library
// books and outside books alike), and the store of the annotations of books
// opened from outside the library: "<key>.json" in the data folder's
// "reader-annotations" folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/Annotation.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace library {

inline constexpr std::size_t MAX_OUTSIDE_ANNOTATIONS = 5000;
inline constexpr std::string_view OUTSIDE_ANNOTATIONS_FOLDER = "reader-annotations";

struct ReaderAnnotation {
    int64_t id = 0;
    std::optional<std::string> cfi;
    std::string text_excerpt, context_before, context_after;
    AnnotationColor color = AnnotationColor::amber;
    std::string note, chapter;
    AnnotationSource source = AnnotationSource::reader;
    std::string created_at, updated_at;
    bool operator==(const ReaderAnnotation&) const = default;
};

struct NewReaderAnnotation {
    std::string text_excerpt;
    std::optional<std::string> cfi;
    std::string context_before, context_after, note, chapter;
    AnnotationColor color = AnnotationColor::amber;
    std::optional<std::string> created_at;
};

struct ReaderAnnotationPatch {
    std::optional<std::string> note, cfi;
    std::optional<AnnotationColor> color;
};

// 8 to 2048 bytes, "epubcfi(" ... ")", no control characters.
bool is_valid_reader_cfi(std::string_view cfi);

void write_annotation_color(platform::OrderedJson& object, AnnotationColor color);
void write_annotation_source(platform::OrderedJson& object, AnnotationSource source);
platform::OrderedJson write_reader_annotation(const ReaderAnnotation& a);
// "[" records "]", compact.
std::string write_reader_annotation_list(const std::vector<ReaderAnnotation>& list);

// Exact words; the error names the word and the allowed ones in backticks.
platform::Result<AnnotationColor, std::string> parse_annotation_color(std::string_view word);
platform::Result<AnnotationSource, std::string> parse_annotation_source(std::string_view word);
platform::Result<ReaderAnnotation, std::string> read_reader_annotation(const platform::Json& object);
platform::Result<NewReaderAnnotation, std::string> read_new_reader_annotation(const platform::Json& object);
platform::Result<ReaderAnnotationPatch, std::string> read_reader_annotation_patch(const platform::Json& object);

// The reader's form of library annotations, in the same order.
std::vector<ReaderAnnotation> to_reader_annotations(const std::vector<Annotation>& list);

// 64 hexadecimal characters named after a book's path: the same path, the same key.
std::string outside_book_key(const std::filesystem::path& book_path);
std::filesystem::path outside_annotations_path(const std::filesystem::path& data_dir, std::string_view key);

// Held from loading a book's list to saving it, by every task that changes the store.
std::mutex& outside_annotations_lock();

// Missing, unreadable and unparsable files read as empty; invalid records are dropped.
std::vector<ReaderAnnotation> read_outside_annotations(const std::filesystem::path& data_dir, std::string_view key);
// Replaces the book's file. A stored file that did not read back whole (it
// could not be parsed, or records were dropped) is first moved aside, so a
// save never wipes annotations it could not see.
[[nodiscard]] platform::Result<void, std::error_code> write_outside_annotations(const std::filesystem::path& data_dir,
    std::string_view key, const std::vector<ReaderAnnotation>& list);

} // namespace library
