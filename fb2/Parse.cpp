/*
 * Turns raw bytes into a document tree in a fixed order: size check, unpacking if the bytes start
 * like a ZIP, text decoding, markup repair, tree building. An archive entry is held to the limits
 * twice, first by its declared sizes and then by a cap on the read itself.
 */
#include "fb2/Parse.h"

#include "fb2/DecodeText.h"
#include "fb2/Repair.h"
#include "fb2/ZipReader.h"

#include <algorithm>
#include <limits>
#include <string>

namespace fb2 {

namespace {

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Dividing the maximum by a detects overflow before it happens, and the a != 0 test protects that
// division. A huge entry size times the ratio thus gives the maximum, not a small wrapped number.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

Fb2Error fail(Fb2ErrorKind kind)
{
    return Fb2Error { kind, {} };
}

platform::Result<std::string, Fb2Error> read_archived_document(std::string_view bytes, const Fb2Limits& limits)
{
    std::optional<ZipReader> zip = ZipReader::open(bytes);
    if (!zip)
        return platform::err(fail(Fb2ErrorKind::archive_invalid));
    if (zip->entry_count() > limits.max_archive_entries)
        return platform::err(fail(Fb2ErrorKind::archive_suspicious));

    std::optional<ZipEntry> chosen;
    // The first matching entry wins. An unreadable entry before it fails the whole archive, while
    // one after it is not looked at.
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        std::optional<ZipEntry> e = zip->entry(i);
        if (!e)
            return platform::err(fail(Fb2ErrorKind::archive_invalid));
        if (e->name.ends_with('/') || e->name.ends_with('\\') || e->is_symlink())
            continue;
        if (is_fb2_entry_name(e->name)) {
            chosen = e;
            break;
        }
    }
    if (!chosen)
        return platform::err(fail(Fb2ErrorKind::not_fb2));

    // At least 1, so that an entry declaring no packed bytes causes no division by zero.
    const std::uint64_t packed = std::max<std::uint64_t>(chosen->compressed_size, 1);
    if (chosen->uncompressed_size > limits.max_unpacked_bytes
        || chosen->uncompressed_size / packed > limits.max_unpack_ratio)
        return platform::err(fail(Fb2ErrorKind::archive_suspicious));
    // The division above rounds down: with a ratio limit of 100, 1000 packed and 100999 unpacked
    // bytes pass it, but the read is still capped at 100000.
    const std::uint64_t read_limit
        = std::min(limits.max_unpacked_bytes, saturating_mul(chosen->compressed_size, limits.max_unpack_ratio));
    auto content = zip->read(*chosen, read_limit, std::min(chosen->uncompressed_size, read_limit));
    if (!content)
        return platform::err(fail(content.error() == ZipReadError::too_large ? Fb2ErrorKind::archive_suspicious
                                                                             : Fb2ErrorKind::archive_invalid));
    return std::move(content).value();
}

} // namespace

bool is_fb2_entry_name(std::string_view name)
{
    std::string lower = ascii_lower(name);
    if (!std::string_view(lower).ends_with(".fb2"))
        return false;
    // Checks the path part by part: "__MACOSX/a.fb2" fails on its first part and "x/._a.fb2" on
    // its last, while "._x/a.fb2" passes because only the last part is tested for "._".
    std::string_view rest = lower;
    for (;;) {
        std::size_t cut = rest.find_first_of("/\\");
        std::string_view part = rest.substr(0, cut);
        if (part == "__macosx")
            return false;
        if (cut == std::string_view::npos)
            return !part.starts_with("._");
        rest.remove_prefix(cut + 1);
    }
}

platform::Result<Fb2Document, Fb2Error> fb2_parse(std::string_view bytes, const Fb2Limits& limits,
    bool metadata_only, std::vector<Fb2Warning>& warnings)
{
    if (bytes.size() > limits.max_input_bytes)
        return platform::err(fail(Fb2ErrorKind::too_large));

    std::string archived;
    std::string_view document = bytes;
    if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) {
        archived = ZB_TRY(read_archived_document(bytes, limits));
        document = archived;
    }

    std::string text = fb2_decode_text(document, warnings);
    // document may point into archived, so this must wait until decoding is done. Swapping with a
    // temporary gives the memory back, which clear() need not do.
    std::string().swap(archived);
    RepairedMarkup repaired = repair_markup(text);
    std::string().swap(text);
    if (repaired.changed)
        warnings.push_back(Fb2Warning { Fb2WarningKind::markup_repaired, {}, {}, 0 });
    return build_document_tree(repaired.text, limits, metadata_only, warnings);
}

} // namespace fb2
