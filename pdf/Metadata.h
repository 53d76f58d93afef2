#pragma once
// What a PDF says about itself, cleared of the noise producers leave there.

#include <optional>
#include <string>
#include <vector>

#include "pdf/Document.h"

namespace pdf {

struct PdfMetadata {
    std::vector<std::string> authors;
    std::vector<std::string> keywords;
    std::optional<std::string> title;
    std::optional<std::string> subject;
    std::optional<std::string> language;
    bool operator==(const PdfMetadata&) const = default;
};

// Never fails: what is missing or unreadable stays empty.
PdfMetadata pdf_read_metadata(const PdfDocument& doc);

// The rules on decoded entry texts, shared with the tests.
std::optional<std::string> clean_document_title(const std::string& decoded);
std::vector<std::string> split_author_names(const std::string& decoded);
std::vector<std::string> split_keywords(const std::string& decoded);
std::optional<std::string> clean_language(const std::string& decoded);
bool is_placeholder_title(const std::string& title);

} // namespace pdf
