/*
 * Opens a ZIP book in one pass over its directory, refusing it as soon as an entry or the running
 * totals break a limit. That pass fills the entry list and the name index, which the later reads
 * rely on. Reads go through an entry cap worked out from the compressed size, and the count of
 * bytes really inflated has the last word. Sums and products stick at the 64-bit maximum, so a
 * huge declared size can't wrap to a small one.
 */
#include "reader/BookArchive.h"

#include "xml/Utf8.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <limits>

namespace reader {
namespace {

    using platform::err;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
    // Dividing first tells whether the product would overflow without computing it; the test for
    // zero avoids a division by zero.
    std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }
    std::uint64_t sat_inc(std::uint64_t a) { return a == kMax ? kMax : a + 1; }

    // The upper half of code page 437, taken once from ICU's table.
    const std::array<char32_t, 128>& cp437_high()
    {
        static const std::array<char32_t, 128> table = [] {
            std::array<char32_t, 128> t {};
            UErrorCode status = U_ZERO_ERROR;
            UConverter* conv = ucnv_open("ibm-437", &status);
            for (int b = 0x80; b < 0x100; ++b) {
                // U+FFFD stays wherever the converter can't be opened or a byte doesn't turn into
                // exactly one UTF-16 unit.
                t[b - 0x80] = 0xFFFD;
                if (U_FAILURE(status))
                    continue;
                char in = char(b);
                UChar out[4];
                UErrorCode st = U_ZERO_ERROR;
                int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &st);
                if (U_SUCCESS(st) && n == 1)
                    t[b - 0x80] = out[0];
            }
            if (conv)
                ucnv_close(conv);
            return t;
        }();
        return table;
    }

    std::string entry_name(const std::string& raw)
    {
        // UTF-8 is tried first, as the code page would accept any bytes. A name stored as
        // "caf\x82" is not valid UTF-8, so its last byte goes through the table and gives "café".
        if (xml::is_valid_utf8(raw))
            return raw;
        std::string out;
        out.reserve(raw.size() * 2);
        for (char c : raw) {
            auto b = static_cast<unsigned char>(c);
            xml::append_utf8(out, b < 0x80 ? char32_t(b) : cp437_high()[b - 0x80]);
        }
        return out;
    }

} // namespace

std::optional<std::size_t> BookArchive::find(std::string_view name) const
{
    auto it = m_names.find(std::string(name));
    if (it == m_names.end())
        return std::nullopt;
    return it->second;
}

std::uint64_t BookArchive::entry_cap(std::size_t index) const
{
    // Counting an empty compressed size as 1 keeps the cap at no less than one times the ratio.
    // With a floor of 1000 and a ratio of 100, 5 compressed bytes allow 1000 and 50 allow 5000.
    std::uint64_t c = std::max<std::uint64_t>(m_entries[index].compressed, 1);
    return std::max(m_ratio_floor, sat_mul(c, m_max_ratio));
}

ReaderResult<ZipRead> BookArchive::inflate(std::size_t index, std::uint64_t max_out, std::uint64_t reserve) const
{
    auto r = read_zip_entry(m_source, m_zip[index], max_out, reserve);
    if (!r)
        return err(ReaderError::corrupt);
    return std::move(r).value();
}

ReaderResult<BookArchivePtr> open_archive(ArchiveSource source, const ReaderLimits& limits)
{
    // Uses new because the constructor is private: this function is a friend, but make_shared is
    // not.
    std::shared_ptr<BookArchive> archive(new BookArchive(std::move(source)));
    auto dir = read_zip_directory(archive->m_source, limits.max_entries);
    if (!dir)
        return err(dir.error() == ZipFailure::too_many ? ReaderError::too_large : ReaderError::corrupt);
    archive->m_zip = std::move(dir).value();
    archive->m_max_ratio = limits.max_ratio;
    archive->m_ratio_floor = limits.ratio_floor_bytes;

    std::uint64_t totalU = 0;
    std::uint64_t totalC = 0;
    archive->m_entries.reserve(archive->m_zip.size());
    archive->m_names.reserve(archive->m_zip.size());
    for (std::size_t i = 0; i < archive->m_zip.size(); ++i) {
        const ZipEntry& z = archive->m_zip[i];
        std::uint64_t u = z.uncompressed_size;
        std::uint64_t c = z.compressed_size;
        if (u > limits.max_entry_bytes)
            return err(ReaderError::too_large);
        // Below the floor the ratio is not looked at, so small but very compressible entries pass.
        // The max with 1 avoids dividing by zero.
        if (u > limits.ratio_floor_bytes && u / std::max<std::uint64_t>(c, 1) > limits.max_ratio)
            return err(ReaderError::too_large);
        totalU = sat_add(totalU, u);
        totalC = sat_add(totalC, c);
        if (totalU > limits.max_total_bytes)
            return err(ReaderError::too_large);
        // Catches many small entries that pass one by one. With a floor of 1000 and a ratio of
        // 100, two entries of 900 bytes from 1 byte each are both under the floor, but together
        // they make 1800 / 2 = 900 and are refused.
        if (totalU > limits.ratio_floor_bytes && totalU / std::max<std::uint64_t>(totalC, 1) > limits.max_ratio)
            return err(ReaderError::too_large);
        ArchiveEntry e { entry_name(z.name), u, c, z.encrypted() };
        bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // Folders and links are left out of the index but still pushed below, so that i means the
        // same entry in m_zip and m_entries.
        if (!folder && !z.is_symlink())
            archive->m_names.insert_or_assign(e.name, i);
        archive->m_entries.push_back(std::move(e));
    }
    return BookArchivePtr(std::move(archive));
}

ReaderResult<BookArchivePtr> open_archive_file(const std::filesystem::path& path, const ReaderLimits& limits)
{
    BookFile file = ZB_TRY(open_book_file(path, limits.max_file_bytes));
    return open_archive(ArchiveSource(std::move(file)), limits);
}

ReaderResult<BookArchivePtr> open_archive_bytes(std::shared_ptr<const Bytes> bytes, const ReaderLimits& limits)
{
    // A null buffer is reported as corrupt; the test for null must come first, before size() is
    // called.
    if (!bytes || bytes->size() > limits.max_file_bytes)
        return err(bytes ? ReaderError::too_large : ReaderError::corrupt);
    return open_archive(ArchiveSource(std::move(bytes)), limits);
}

ReaderResult<Bytes> archive_read_entry_capped(const BookArchive& archive, std::size_t index, std::uint64_t cap)
{
    std::uint64_t effective = std::min(cap, archive.entry_cap(index));
    std::uint64_t declared = archive.m_entries[index].size;
    if (declared > effective)
        return err(ReaderError::too_large);
    // Read one byte past the cap: the bytes actually inflated decide.
    ZipRead r = ZB_TRY(archive.inflate(index, sat_inc(effective), std::min(declared, effective)));
    // With an effective cap of 500, up to 501 bytes are asked for: exactly 500 is a whole entry
    // within the cap, while 501 proves there is more.
    if (r.bytes.size() > effective)
        return err(ReaderError::too_large);
    return std::move(r.bytes);
}

ReaderResult<Bytes> archive_read_entry(const BookArchive& archive, std::size_t index, std::uint64_t max)
{
    std::uint64_t cap = archive.entry_cap(index);
    std::uint64_t declared = archive.m_entries[index].size;
    if (declared > cap)
        return err(ReaderError::too_large);
    std::uint64_t reserve = std::min({ declared, max, cap });
    // Only when the caller wants more than the cap must the extra byte be asked for, to tell a
    // full entry from an oversized one. Otherwise the read stops at max, which already lies within
    // the cap, and a cut-off start of the entry is a proper result.
    if (max > cap) {
        ZipRead r = ZB_TRY(archive.inflate(index, sat_inc(cap), reserve));
        if (r.bytes.size() > cap)
            return err(ReaderError::too_large);
        return std::move(r.bytes);
    }
    ZipRead r = ZB_TRY(archive.inflate(index, max, reserve));
    return std::move(r.bytes);
}

bool archive_has_fb2_entry(const BookArchive& archive)
{
    for (const auto& [name, index] : archive.names()) {
        // Shorter names would make size() - 4 wrap around.
        if (name.size() < 4)
            continue;
        std::string_view tail = std::string_view(name).substr(name.size() - 4);
        bool match = true;
        for (std::size_t i = 0; i < 4; ++i) {
            // Lowers ASCII letters by hand, so the result doesn't depend on the locale.
            char c = tail[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != ".fb2"[i])
                match = false;
        }
        if (match)
            return true;
    }
    return false;
}

} // namespace reader
