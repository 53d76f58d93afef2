/*
 * Reads a stored cover whole and hands it over only after a chain of checks on its path, file
 * facts, length and picture type; the first that fails gives nothing.
 */
#include "library/ExportCover.h"

#include <fstream>

#include "library/Cover.h"
#include "library/Files.h"

namespace library {

std::optional<CoverPicture> read_export_cover(const std::filesystem::path& library_folder, const BookRecord& book)
{
    if (!book.cover)
        return std::nullopt;
    auto path = cover_file_path(library_folder, *book.cover);
    if (!path)
        return std::nullopt;
    // A cover replaced by a folder or a link is no cover.
    PathFacts f = examine(*path, false);
    // The size limit is tested before the buffer of that size is allocated.
    if (!f.regular || f.link || f.size > MAX_COVER_BYTES)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(f.size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a file that shrank after examine: 4200 bytes read of an expected 5000 gives no
    // cover.
    if (static_cast<uint64_t>(in.gcount()) != f.size || in.bad())
        return std::nullopt;
    // The file grew while it was read.
    if (in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    auto mime = sniff_cover_mime(bytes);
    if (!mime.ok())
        return std::nullopt;
    return CoverPicture { std::move(bytes), std::move(mime).value() };
}

} // namespace library
