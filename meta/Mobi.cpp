/*
 * Reads the metadata and cover of a MOBI file without loading the whole file. The database header
 * gives the record count, the record list gives the byte range of a record, and record 0 holds the
 * encoding, the full name and the EXTH entries. Those entries are cleaned and gathered into one
 * FileMetadata, and the cover is fetched last because its record number combines a header field
 * with an EXTH entry. Damage up to the fixed MOBI header makes the file unreadable; most damage
 * after that only leaves fields out.
 */
#include "meta/Mobi.h"

#include "meta/EpubCover.h"
#include "meta/MetaLists.h"
#include "meta/Person.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

#include "reader/BookFile.h"

#include <array>
#include <optional>
#include <vector>

namespace meta {

namespace {

// Marks an absent image index or cover offset; tested before the two are added together.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Windows-1252 as the WHATWG table has it: 0x80-0x9F, the rest is Latin-1.
constexpr std::array<char16_t, 32> k1252High = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };

// Big-endian read without a bounds check: the caller must know that at + 4 bytes exist.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8)
        | std::uint32_t(b[at + 3]);
}

std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint16_t((b[at] << 8) | b[at + 1]);
}

// All or nothing: a failed read gives no partial data. A count of zero succeeds with an empty
// vector and does not touch the file.
std::optional<std::vector<std::uint8_t>> read_exact_at(const reader::FileHandle& file, std::uint64_t offset,
    std::uint64_t count)
{
    std::vector<std::uint8_t> out(count);
    if (count && !file.read_at(offset, out.data(), count))
        return std::nullopt;
    return out;
}

FileMetadata unreadable()
{
    FileMetadata r;
    r.problem = ReadProblem::unreadable;
    return r;
}

} // namespace

std::string decode_mobi_text(std::string_view bytes, MobiEncoding encoding)
{
    std::string out;
    if (encoding == MobiEncoding::utf8) {
        for (std::size_t i = 0; i < bytes.size();)
            append_char(out, next_char(bytes, i));
        return out;
    }
    // Bytes outside 0x80-0x9F equal their code point. Inside, the table decides: 0x93 is entry 19,
    // U+201C, a left double quote.
    for (unsigned char c : bytes)
        append_char(out, (c >= 0x80 && c <= 0x9F) ? char32_t(k1252High[c - 0x80]) : char32_t(c));
    return out;
}

FileMetadata read_mobi_metadata(const std::filesystem::path& path)
{
    auto opened = reader::open_book_file(path, UINT64_MAX);
    if (!opened)
        return unreadable();
    const reader::FileHandle& file = *opened->file;
    const std::uint64_t size = opened->size;

    auto header = read_exact_at(file, 0, 78);
    if (!header || size < 78)
        return unreadable();
    if (std::string_view(reinterpret_cast<const char*>(header->data()) + 60, 8) != "BOOKMOBI")
        return unreadable();
    const std::uint32_t n = be16(*header, 76);
    // Each list entry takes 8 bytes after the 78-byte header, so 3 records need a file of at least
    // 102 bytes. Checking this first also keeps the count from asking for more than the file
    // holds.
    if (n == 0 || 78 + 8 * std::uint64_t(n) > size)
        return unreadable();
    auto list = read_exact_at(file, 78, 8 * std::uint64_t(n));
    if (!list)
        return unreadable();
    // A record has no stored length: it ends where the next one starts, and the last ends at the
    // end of the file. Empty, reversed or overlong ranges give nothing. The index is 64 bits wide
    // so that a sum of two 32-bit fields does not wrap.
    auto record_bounds = [&](std::uint64_t i) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        if (i >= n)
            return std::nullopt;
        std::uint64_t start = be32(*list, std::size_t(i) * 8);
        std::uint64_t end = i + 1 < n ? be32(*list, std::size_t(i + 1) * 8) : size;
        if (start >= end || end > size)
            return std::nullopt;
        return std::make_pair(start, end);
    };

    auto r0_bounds = record_bounds(0);
    if (!r0_bounds)
        return unreadable();
    // Record 0 may be cut at the cap, so the checks below compare against the bytes read and not
    // against the record's real length.
    auto rec0 = read_exact_at(file, r0_bounds->first,
        std::min(r0_bounds->second - r0_bounds->first, kMobiRecord0Cap));
    if (!rec0)
        return unreadable();
    const std::vector<std::uint8_t>& r0 = *rec0;
    if (r0.size() < 20 || std::string_view(reinterpret_cast<const char*>(r0.data()) + 16, 4) != "MOBI")
        return unreadable();
    // The fixed fields read below end with the name length at 88, which takes bytes 88 to 91.
    if (r0.size() < 92)
        return unreadable();

    FileMetadata r;
    r.is_protected = be16(r0, 12) != 0;
    const MobiEncoding enc = be32(r0, 28) == 65001 ? MobiEncoding::utf8 : MobiEncoding::windows1252;
    auto text_at = [&](std::size_t at, std::size_t len) {
        return decode_mobi_text(std::string_view(reinterpret_cast<const char*>(r0.data()) + at, len), enc);
    };
    std::string full_name;
    {
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap past the check. A name
        // outside the record leaves full_name empty.
        std::uint64_t off = be32(r0, 84), len = be32(r0, 88);
        if (off + len <= r0.size())
            full_name = text_at(std::size_t(off), std::size_t(len));
    }
    // Shorter headers lack these fields: the image index needs bytes up to 111, the flags up to
    // 131. Their absence means no cover or no EXTH, not an error.
    std::uint32_t first_image = r0.size() >= 112 ? be32(r0, 108) : kNone;
    bool has_exth = r0.size() >= 132 && (be32(r0, 128) & 0x40) != 0;

    std::uint32_t cover_offset = kNone; // none, or cleared by a short record
    std::optional<std::string> updated_title;
    bool saw_updated_title = false;
    // The header length counts from the "MOBI" mark at byte 16, so a length of 232 puts the EXTH
    // block at 248.
    std::uint64_t exth = 16 + std::uint64_t(be32(r0, 20));
    if (has_exth && exth + 4 <= r0.size()
        && std::string_view(reinterpret_cast<const char*>(r0.data()) + exth, 4) == "EXTH") {
        if (exth + 12 > r0.size())
            return unreadable();
        std::uint32_t count = std::min(be32(r0, std::size_t(exth) + 8), kMaxExthRecords);
        std::uint64_t at = exth + 12;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (at + 8 > r0.size())
                break;
            std::uint32_t type = be32(r0, std::size_t(at));
            std::uint64_t len = be32(r0, std::size_t(at) + 4);
            // The length includes the 8 bytes of type and length, so 12 means 4 bytes of data.
            // Anything below 8 would stall the walk or make data_len wrap. A bad record ends the
            // loop, and what was gathered so far is kept.
            if (len < 8 || at + len > r0.size())
                break;
            std::size_t data = std::size_t(at + 8), data_len = std::size_t(len - 8);
            auto text = [&] { return text_at(data, data_len); };
            switch (type) {
            case 100:
                if (auto p = make_person(text(), std::nullopt, PersonRole::author))
                    r.people.push_back(*p);
                break;
            case 101:
                // The last record of this type wins, while authors, identifiers, tags and
                // languages add up over several records.
                r.publisher = clean_meta_text(text(), kNameChars);
                break;
            case 103:
                r.description = clean_description(html_to_text(text()));
                break;
            case 104:
                if (auto isbn = clean_isbn(text()))
                    push_identifier(r.identifiers, "isbn", *isbn);
                break;
            case 105:
                if (auto tag = clean_meta_text(text(), kTagChars)) {
                    bool seen = false;
                    for (const auto& t : r.tags)
                        seen = seen || t == *tag;
                    if (!seen && r.tags.size() < kMaxTags)
                        r.tags.push_back(*tag);
                }
                break;
            case 106:
                r.published = normalize_date(text());
                break;
            case 113:
                if (auto asin = clean_meta_text(text(), kAsinChars))
                    push_identifier(r.identifiers, "asin", *asin);
                break;
            case 201:
                // With fewer than 4 data bytes the read would run into the next record or past the
                // end of r0.
                if (len < 12)
                    cover_offset = kNone;
                else
                    cover_offset = be32(r0, data);
                break;
            case 503:
                updated_title = clean_meta_text(text(), kTitleChars);
                saw_updated_title = true;
                break;
            case 524:
                if (auto tag = clean_language_tag(text()))
                    r.languages.push_back(*tag);
                break;
            default:
                break;
            }
            at += len;
        }
    }
    if (r.people.size() > kMaxPeople)
        r.people.resize(kMaxPeople);
    // An updated title that cleans to nothing falls back to the full name of the header.
    r.title = (saw_updated_title && updated_title) ? updated_title : clean_meta_text(full_name, kTitleChars);

    // The cover offset counts from the first image record: first image 50 and offset 3 give record
    // 53.
    if (cover_offset != kNone && first_image != kNone && std::uint64_t(cover_offset) + first_image < n) {
        // A record over the cap is skipped whole, since a cut picture would be useless. From here
        // on a failure costs just the cover; the other metadata is still returned.
        if (auto b = record_bounds(std::uint64_t(cover_offset) + first_image);
            b && b->second - b->first <= kMobiRecordCap) {
            if (auto bytes = read_exact_at(file, b->first, b->second - b->first))
                if (auto mime = sniff_image_mime(*bytes))
                    r.cover = MetaCover { std::move(*bytes), std::string(*mime) };
        }
    }
    return r;
}

} // namespace meta
