/*
 * Writes each item as a local header followed by its data, while collecting the matching central
 * directory records in a second string that is appended at the end with the closing record. Sizes,
 * checksum and method are worked out from the item unless it overrides them, which lets a test
 * declare values that disagree with the data. All numbers go through put16 and put32, which fix
 * the byte order.
 */
#pragma once
// Builds ZIP archives byte by byte for tests, with every field under the
// test's control: declared sizes, CRC, flags, Unix mode, method.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fb2::test {

struct ZipItem {
    std::string name;
    std::string content;
    // Chooses the method field as well as the packing, and the field follows it even when raw_data
    // supplies the bytes.
    bool deflate = true;
    std::optional<std::uint64_t> stated_size; // uncompressed size to declare
    std::optional<std::uint32_t> crc;         // CRC to declare
    // Sets only the flag bit; the data is written as it is.
    bool encrypted = false;
    std::optional<std::uint32_t> unix_mode;
    std::optional<std::string> raw_data;      // replaces the compressed data
};

inline std::string deflate_raw(const std::string& in)
{
    z_stream zs {};
    // Negative window bits select a raw deflate stream without the zlib header and trailer, which
    // is the form ZIP method 8 holds.
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so the single Z_FINISH call has room to complete and no
    // output loop is needed.
    std::string out(deflateBound(&zs, in.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Low byte first, as ZIP requires; bits above the sixteenth are dropped.
inline void put16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

inline void put32(std::string& s, std::uint32_t v)
{
    // The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the familiar PK signature.
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string make_zip(const std::vector<ZipItem>& items)
{
    std::string out, central;
    for (const ZipItem& it : items) {
        std::string data = it.raw_data ? *it.raw_data : it.deflate ? deflate_raw(it.content) : it.content;
        // Computed over content even when raw_data replaces the stored bytes.
        std::uint32_t crc = it.crc ? *it.crc
                                   : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.content.data()),
                                       static_cast<uInt>(it.content.size())));
        std::uint32_t usize = static_cast<std::uint32_t>(it.stated_size ? *it.stated_size : it.content.size());
        std::uint16_t flags = it.encrypted ? 1 : 0;
        std::uint16_t method = it.deflate ? 8 : 0;
        // Taken before the local header is added, because the central record must point at the
        // header's first byte.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);
        // A DOS date with year offset 0, month 1 and day 1; a month or day of zero would not be a
        // valid date.
        put16(out, 0x21);
        put32(out, crc);
        // The real length of the stored bytes, unlike the uncompressed size, which can be
        // overridden.
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, usize);
        put16(out, static_cast<std::uint32_t>(it.name.size()));
        put16(out, 0);
        out += it.name;
        out += data;

        put32(central, 0x02014b50);
        // A high byte of 3 names Unix as the host system, which tells readers to look for a file
        // mode in the external attributes.
        put16(central, it.unix_mode ? (3u << 8) | 20 : 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, usize);
        put16(central, static_cast<std::uint32_t>(it.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The mode sits in the upper 16 bits, so 0x81A4 is written as 0x81A40000.
        put32(central, it.unix_mode ? *it.unix_mode << 16 : 0);
        put32(central, offset);
        central += it.name;
    }
    // The directory begins where the last item's data ends, so this is read before central is
    // appended.
    std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(items.size()));
    put16(out, static_cast<std::uint32_t>(items.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

} // namespace fb2::test
