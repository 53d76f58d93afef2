/*
 * Reads a book's metadata with the reader its format calls for, then completes it from the file
 * name. The EPUB path is worked out here: archive, container.xml, package document, then metadata
 * and cover. Where that chain breaks after the archive has opened, no_package decides between a
 * zipped FictionBook, a protected book and a plain failure. Failures are reported inside the
 * FileMetadata, through `problem` and `is_protected`.
 */
#include "meta/ReadMetadata.h"

#include "meta/BookFormat.h"
#include "meta/Comic.h"
#include "meta/EpubCover.h"
#include "meta/Fb2Metadata.h"
#include "meta/FileName.h"
#include "meta/Mobi.h"
#include "meta/OpfMetadata.h"
#include "meta/PdfRoute.h"

#include "reader/BookArchive.h"
#include "reader/Container.h"
#include "reader/DocumentParser.h"
#include "reader/DocumentText.h"
#include "reader/Package.h"
#include "reader/Protection.h"

#include <system_error>

namespace meta {

namespace {

constexpr std::uint64_t kMaxEpubFile = 4294967296; // 4 GiB
// Also the cap for each XML entry read from the archive below.
constexpr std::uint64_t kPackageCap = 33554432;    // 32 MiB

// A book without a usable package document.
FileMetadata no_package(const std::filesystem::path& path, const reader::BookArchive& archive,
    reader::ReaderError kind)
{
    // A zipped FictionBook saved under an EPUB name.
    if (reader::archive_has_fb2_entry(archive))
        return read_fb2_metadata(path);
    FileMetadata r;
    // Both fields can be set together: a package entry that is encrypted gives `is_protected` and
    // also `unreadable`. Here too_large means content inside the archive, as the file itself was
    // already accepted, hence `suspicious_archive`.
    r.is_protected = reader::has_protection_marker(archive) || kind == reader::ReaderError::drm;
    r.problem = kind == reader::ReaderError::too_large ? ReadProblem::suspicious_archive : ReadProblem::unreadable;
    return r;
}

} // namespace

reader::ReaderLimits epub_read_limits()
{
    reader::ReaderLimits l;
    l.max_file_bytes = kMaxEpubFile;
    l.max_entries = 10000;
    l.max_entry_bytes = 536870912;
    l.max_total_bytes = 4294967296;
    l.max_ratio = 100;
    l.ratio_floor_bytes = 1048576;
    l.max_document_bytes = kPackageCap;
    l.max_path_bytes = 1024;
    l.max_depth = 256;
    l.max_elements = 2000000;
    l.max_attributes_per_element = 256;
    l.max_attributes_total = 500000;
    l.max_bytes = 167772160;
    return l;
}

FileMetadata read_epub_metadata(const std::filesystem::path& path)
{
    const reader::ReaderLimits limits = epub_read_limits();
    auto opened = reader::open_archive_file(path, limits);
    if (!opened) {
        FileMetadata r;
        // The archive reader gives the same error for a large file and for oversized contents, so
        // the file's size is looked up to tell them apart: 5 GiB gives `too_large`, 10 MiB
        // `suspicious_archive`. If the size cannot be had, the archive is blamed.
        if (opened.error() == reader::ReaderError::too_large) {
            std::error_code ec;
            auto size = std::filesystem::file_size(path, ec);
            r.problem = (!ec && size > kMaxEpubFile) ? ReadProblem::too_large : ReadProblem::suspicious_archive;
        } else {
            r.problem = ReadProblem::unreadable;
        }
        return r;
    }
    const reader::BookArchive& archive = **opened;

    auto container = archive.find("META-INF/container.xml");
    if (archive.entries().empty() || !container)
        return no_package(path, archive, reader::ReaderError::corrupt);
    auto container_bytes = reader::archive_read_entry_capped(archive, *container, kPackageCap);
    if (!container_bytes)
        return no_package(path, archive, container_bytes.error());
    auto package_path = reader::parse_container_xml(*container_bytes, limits);
    if (!package_path)
        return no_package(path, archive, package_path.error());
    auto package_entry = archive.find(*package_path);
    if (!package_entry)
        return no_package(path, archive, reader::ReaderError::corrupt);
    // Tested before reading, so that an encrypted package is reported as protected and not as
    // damaged XML.
    if (archive.entries()[*package_entry].encrypted)
        return no_package(path, archive, reader::ReaderError::drm);
    auto package_bytes = reader::archive_read_entry_capped(archive, *package_entry, kPackageCap);
    if (!package_bytes)
        return no_package(path, archive, package_bytes.error());

    FileMetadata r;
    r.is_protected = reader::has_protection_marker(archive);
    auto package = reader::parse_package_document(*package_bytes, *package_path, limits);
    if (package) {
        // Without a marker, encryption.xml has the say. Only a drm verdict counts; if that file is
        // unreadable or fails in another way, the book is still taken as unprotected.
        if (!r.is_protected) {
            if (auto enc = archive.find("META-INF/encryption.xml")) {
                if (auto bytes = reader::archive_read_entry_capped(archive, *enc, kPackageCap)) {
                    auto list = reader::parse_encryption_xml(*bytes, limits);
                    if (!list && list.error() == reader::ReaderError::drm)
                        r.is_protected = true;
                }
            }
        }
        // A package without a metadata element still gets its cover looked up.
        if (package->metadata)
            read_opf_metadata(*package->metadata, r);
        r.cover = find_epub_cover(archive, *package, limits);
        return r;
    }
    // Only a corrupt package goes on to the plain XML attempt; other errors, such as a limit that
    // was hit, are final.
    if (package.error() != reader::ReaderError::corrupt)
        return no_package(path, archive, package.error());

    // Not a package document after all; take what plain XML gives.
    std::string text = reader::decode_document_text(*package_bytes);
    auto tree = reader::sanitize_document(text, reader::document_limits(limits), false);
    if (tree) {
        read_opf_metadata(*tree, r);
        // Any XML may parse, so a title or a person is asked for as proof that this is book
        // metadata. Otherwise what was gathered in `r` is dropped and the book counts as having no
        // package. A result from this route has no cover.
        if (r.title || !r.people.empty())
            return r;
    }
    return no_package(path, archive, reader::ReaderError::corrupt);
}

// `name` picks the format and feeds the file-name step, while `path` is what gets opened, so the
// two may differ. The file-name step also runs after a failed read.
FileMetadata read_book_metadata(const std::filesystem::path& path, std::string_view name)
{
    FileMetadata r;
    auto format = book_format_for_path(name);
    if (format == BookFormat::Epub)
        r = read_epub_metadata(path);
    else if (format == BookFormat::Kindle)
        r = read_mobi_metadata(path);
    else if (format == BookFormat::Fb2)
        r = read_fb2_metadata(path);
    else if (format == BookFormat::Pdf)
        r = read_pdf_metadata(path);
    else if (format == BookFormat::Comic)
        r = std::move(read_comic_metadata(path).metadata);
    // Text files and unknown extensions carry nothing of their own; the other
    // formats have their own readers.
    fill_from_file_name(r, name);
    return r;
}

} // namespace meta
