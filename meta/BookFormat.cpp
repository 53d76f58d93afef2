/*
 * Tells a book's format from the end of its path, ignoring case and never opening the file.
 */
#include "meta/BookFormat.h"

#include "meta/Unicode.h"

#include <string>

namespace meta {

std::optional<BookFormat> book_format_for_path(std::string_view path)
{
    std::string lower = lower_full(path);
    std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string_view ext = std::string_view(lower).substr(dot + 1);
    if (ext == "epub" || ext == "kepub")
        return BookFormat::Epub;
    if (ext == "fb2" || ext == "fbz")
        return BookFormat::Fb2;
    // A zip counts just with ".fb2" before it: in "a.fb2.zip" the last dot is at 5, so the four
    // characters from 1 are compared. A bare ".fb2.zip" has its dot at 4 and gets no format.
    if (ext == "zip" && dot >= 5 && std::string_view(lower).substr(dot - 4, 4) == ".fb2")
        return BookFormat::Fb2;
    if (ext == "pdf")
        return BookFormat::Pdf;
    if (ext == "mobi" || ext == "azw3")
        return BookFormat::Kindle;
    if (ext == "txt")
        return BookFormat::Text;
    if (ext == "cbz" || ext == "cbr")
        return BookFormat::Comic;
    return std::nullopt;
}

} // namespace meta
