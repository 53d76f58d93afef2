/*
 * Rebuilds an EPUB archive in memory around a package document that a callback rewrites.
 * rebuild_epub runs in fixed stages: it scans the entry names for protection, vets encryption.xml,
 * follows container.xml to the package, calls the callback, and writes a new archive that it opens
 * once more before returning it. A stage that fails ends the call with an error, so a caller gets
 * either a finished archive or none.
 */
#include "meta/EpubRewrite.h"

#include "meta/XmlText.h"

#include "reader/BookArchive.h"
#include "reader/Container.h"
#include "reader/Package.h"
#include "reader/Protection.h"
#include "xml/Parser.h"

namespace meta {

namespace {

constexpr xml::XmlLimits kCheckLimits { 32, 20000, 64, 256 };

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return { s.begin(), s.end() }; }

} // namespace

reader::ReaderLimits embed_reader_limits()
{
    reader::ReaderLimits l;
    l.max_file_bytes = 2147483648;
    l.max_entries = 10000;
    l.max_entry_bytes = 134217728;
    l.max_total_bytes = 4294967296;
    l.max_ratio = 100;
    l.ratio_floor_bytes = 1048576;
    l.max_document_bytes = 33554432;
    l.max_path_bytes = 1024;
    l.max_depth = 256;
    l.max_elements = 2000000;
    l.max_attributes_per_element = 256;
    l.max_attributes_total = 500000;
    l.max_bytes = 167772160;
    return l;
}

EmbedResult<std::vector<std::uint8_t>> rebuild_epub(std::span<const std::uint8_t> bytes, const PackageRewrite& rewrite)
{
    if (bytes.size() > kMaxEmbedEpub)
        return platform::err(EmbedError::too_large);
    auto opened = EmbedArchive::open(bytes);
    if (!opened)
        return platform::err(opened.error());
    EmbedArchive& in = **opened;
    const reader::ReaderLimits limits = embed_reader_limits();

    std::vector<std::size_t> encryption;
    // Runs over the whole archive before anything is parsed or written. Names are normalised and
    // lower-cased first, so a marker file is recognised in any letter case; a name that cannot be
    // normalised counts as protection.
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const EmbedEntry& e = in.entries()[i];
        if (e.encrypted)
            return platform::err(EmbedError::drm);
        auto norm = normalize_entry_path(e.name);
        if (!norm)
            return platform::err(EmbedError::drm);
        std::string lower = ascii_lower(*norm);
        for (auto marker : reader::kProtectionMarkers)
            if (lower == ascii_lower(marker))
                return platform::err(EmbedError::drm);
        if (lower == "meta-inf/encryption.xml")
            encryption.push_back(i);
    }

    EpubPackage package;
    for (std::size_t i : encryption) {
        auto raw = in.read(i, kEmbedPartCap);
        if (!raw)
            return platform::err(EmbedError::drm);
        auto text = decode_xml_text(*raw);
        if (!text)
            return platform::err(EmbedError::drm);
        auto tree = xml::xml_parse_document(*text, kCheckLimits);
        // Fails closed: apart from EncryptedData no element may sit under the root, so a file that
        // carries an EncryptedKey there is refused as drm, as is one that cannot be decoded or
        // parsed.
        if (!tree || tree->name != "encryption")
            return platform::err(EmbedError::drm);
        for (const auto& c : tree->children)
            if (c.name != "EncryptedData")
                return platform::err(EmbedError::drm);
        auto list = reader::parse_encryption_xml(*raw, limits);
        if (!list)
            return platform::err(EmbedError::drm);
        // Listed resources do not stop the rebuild here; the flag passes the fact on to the
        // callback.
        if (!list->empty())
            package.has_obfuscated_resources = true;
    }

    auto container = in.find_ignoring_case("META-INF/container.xml", kEmbedPartCap);
    if (!container)
        return platform::err(container.error());
    if (!*container)
        return platform::err(EmbedError::missing_part);
    auto path = reader::parse_container_xml(**container, limits);
    // The path becomes an entry name in the new archive, so absolute paths and those with empty or
    // parent segments are refused.
    if (!path || path->empty() || path->front() == '/' || has_empty_or_parent_segment(*path))
        return platform::err(EmbedError::missing_part);
    package.path = *path;
    // For "OEBPS/content.opf" the folder is "OEBPS/"; a package at the top level gets an empty
    // one.
    std::size_t slash = package.path.rfind('/');
    package.folder = slash == std::string::npos ? std::string() : package.path.substr(0, slash + 1);

    auto opf = in.find_exact(package.path);
    if (!opf)
        return platform::err(opf.error());
    if (!*opf)
        return platform::err(EmbedError::missing_part);
    auto text = decode_xml_text(**opf);
    if (!text || !xml::xml_parse_document(*text, kCheckLimits))
        return platform::err(EmbedError::bad_xml);
    package.text = std::move(*text);

    auto added = rewrite(package);
    if (!added)
        return platform::err(added.error());
    EpubAddition& add = *added;
    if (add.package_text.size() > kEmbedPartCap)
        return platform::err(EmbedError::too_large);
    // Two checks, because well-formed XML need not be a usable package document.
    if (!xml::xml_parse_document(add.package_text, kCheckLimits)
        || !reader::parse_package_document(reader::as_bytes(add.package_text), package.path, limits))
        return platform::err(EmbedError::bad_xml);

    // The prefix stops before the extension, so a new PNG cover also displaces an earlier JPEG
    // one.
    const std::string cover_prefix = package.folder + "images/zolva-cover.";
    const std::string cover_page = package.folder + "text/zolva-cover.xhtml";

    std::size_t reserve = bytes.size() + 8192;
    if (add.cover)
        reserve += add.cover->size() + 8192;
    auto w = EmbedWriter::create(reserve);
    if (!w)
        return platform::err(w.error());
    EmbedWriter& out = **w;
    // A missing mimetype entry is replaced with the standard EPUB value. It has to be added before
    // the copy loop, because EPUB wants it first in the archive.
    auto mimetype = in.find_ignoring_case("mimetype", 1024);
    if (!mimetype)
        return platform::err(mimetype.error());
    if (!out.add("mimetype", *mimetype ? std::move(**mimetype) : bytes_of("application/epub+zip"), true))
        return platform::err(EmbedError::io_failed);
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const EmbedEntry& e = in.entries()[i];
        auto norm = normalize_entry_path(e.name);
        if (!norm)
            return platform::err(EmbedError::unreadable);
        // mimetype and the package are written separately, so copying them here would give the
        // archive two entries of one name.
        if (e.folder || ascii_lower(*norm) == "mimetype" || *norm == package.path)
            continue;
        // Earlier cover pictures are dropped only when a replacement is coming; otherwise they are
        // copied like other entries.
        if (add.cover && norm->starts_with(cover_prefix))
            continue;
        if (add.cover_page && *norm == cover_page)
            continue;
        auto copied = out.copy_raw(in, i);
        if (!copied)
            return platform::err(copied.error());
    }
    if (!out.add(package.path, bytes_of(add.package_text), false))
        return platform::err(EmbedError::io_failed);
    if (add.cover) {
        if (!out.add(add.cover_path, std::move(*add.cover), true))
            return platform::err(EmbedError::io_failed);
        if (add.cover_page && !out.add(cover_page, bytes_of(*add.cover_page), false))
            return platform::err(EmbedError::io_failed);
    }
    auto result = out.finish();
    if (!result)
        return platform::err(EmbedError::io_failed);

    // The finished bytes are opened as a fresh archive, and the package must be listed under its
    // exact name.
    auto check = EmbedArchive::open(*result);
    if (!check)
        return platform::err(EmbedError::unreadable);
    bool found = false;
    for (const auto& e : (*check)->entries())
        found = found || e.name == package.path;
    if (!found)
        return platform::err(EmbedError::missing_part);
    return result;
}

} // namespace meta
