/*
 * Finds the central directory of an in-memory ZIP archive from its end, walks its records and
 * extracts single entries. open() locates the directory, entry() turns a record into a ZipEntry
 * with the offset of its data, and read() takes such an entry and returns its checked content. The
 * reader and the entry names are views into the caller's bytes, which must outlive them. entry()
 * moves a cursor kept in the reader, while read() leaves the reader unchanged.
 */
#include "fb2/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace fb2 {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kInflateChunk = 1 << 16;

// ZIP numbers are little-endian. The casts through unsigned char stop bytes from 0x80 up turning
// negative. Nothing here checks bounds, so callers make sure first that the bytes exist.
std::uint16_t u16(std::string_view b, std::uint64_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32(std::string_view b, std::uint64_t at)
{
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

std::uint64_t u64(std::string_view b, std::uint64_t at)
{
    return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// Subtracts rather than adding at + len, which could wrap: at = 2^64 - 1 with len = 2 would add up
// to 1 and seem to fit.
bool fits(std::string_view b, std::uint64_t at, std::uint64_t len)
{
    return at <= b.size() && len <= b.size() - at;
}

} // namespace

std::optional<ZipReader> ZipReader::open(std::string_view bytes)
{
    if (bytes.size() < kEndSize)
        return std::nullopt;
    std::size_t last = bytes.size() - kEndSize;
    std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
    std::optional<std::size_t> end;
    // Searches backwards, as a comment of up to 65535 bytes may follow the record. The decrement
    // in the condition makes last the first position tried and first the last one, without an
    // unsigned index passing below zero.
    for (std::size_t at = last + 1; at-- > first;) {
        // The comment length must fit in what follows the signature, which rejects many chance
        // matches inside a comment. Extra bytes after the comment are accepted.
        if (u32(bytes, at) == kEndSig && at + kEndSize + u16(bytes, at + 20) <= bytes.size()) {
            end = at;
            break;
        }
    }
    if (!end)
        return std::nullopt;
    std::size_t e = *end;
    if (u16(bytes, e + 4) != 0 || u16(bytes, e + 6) != 0)
        return std::nullopt; // split archives
    std::uint64_t count = u16(bytes, e + 10);
    std::uint64_t cd_size = u32(bytes, e + 12);
    std::uint64_t cd_offset = u32(bytes, e + 16);
    // A field filled with ones means that the real value is in the ZIP64 record. Its locator takes
    // the 20 bytes just before the end record, and the record's offset is 8 bytes into the
    // locator, hence e - 12.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        if (e < 20 || u32(bytes, e - 20) != kEnd64LocatorSig)
            return std::nullopt;
        std::uint64_t rec = u64(bytes, e - 12);
        if (!fits(bytes, rec, 56) || u32(bytes, rec) != kEnd64Sig)
            return std::nullopt;
        count = u64(bytes, rec + 32);
        cd_size = u64(bytes, rec + 40);
        cd_offset = u64(bytes, rec + 48);
    }
    // Once this holds, m_cd_end cannot overflow or pass the end of the bytes, and entry() relies
    // on that for its reads.
    if (!fits(bytes, cd_offset, cd_size))
        return std::nullopt;
    ZipReader z;
    z.m_bytes = bytes;
    z.m_count = count;
    z.m_cd_offset = cd_offset;
    z.m_cd_end = cd_offset + cd_size;
    z.m_next_offset = cd_offset;
    return z;
}

std::optional<ZipEntry> ZipReader::entry(std::uint64_t i)
{
    if (i >= m_count)
        return std::nullopt;
    // Records vary in length and can only be walked forwards, so going back to an earlier entry
    // restarts at the first one.
    if (i < m_next_index) {
        m_next_index = 0;
        m_next_offset = m_cd_offset;
    }
    const std::string_view b = m_bytes;
    for (;;) {
        std::uint64_t at = m_next_offset;
        if (at > m_cd_end || m_cd_end - at < 46 || u32(b, at) != kCentralSig)
            return std::nullopt;
        std::uint64_t name_len = u16(b, at + 28);
        std::uint64_t extra_len = u16(b, at + 30);
        std::uint64_t comment_len = u16(b, at + 32);
        std::uint64_t record = 46 + name_len + extra_len + comment_len;
        if (m_cd_end - at < record)
            return std::nullopt;
        // Steps over earlier records by length alone. The cursor stays on an entry that was
        // refused, so a later call for the next index passes over it here.
        if (m_next_index < i) {
            ++m_next_index;
            m_next_offset = at + record;
            continue;
        }

        ZipEntry z;
        std::uint16_t made_by_os = static_cast<std::uint16_t>(u16(b, at + 4) >> 8);
        std::uint16_t flags = u16(b, at + 8);
        z.method = u16(b, at + 10);
        z.crc32 = u32(b, at + 16);
        z.compressed_size = u32(b, at + 20);
        z.uncompressed_size = u32(b, at + 24);
        std::uint32_t external = u32(b, at + 38);
        std::uint64_t local = u32(b, at + 42);
        z.name = b.substr(at + 46, name_len);
        if (made_by_os == 3 || made_by_os == 19) // Unix, OS X
            z.unix_mode = external >> 16;

        // ZIP64 sizes and offset, for the fields that say so.
        std::uint64_t x = at + 46 + name_len;
        std::uint64_t x_end = x + extra_len;
        while (x + 4 <= x_end) {
            std::uint16_t id = u16(b, x);
            std::uint16_t len = u16(b, x + 2);
            if (x + 4 + len > x_end)
                break;
            if (id == 0x0001) {
                std::uint64_t p = x + 4;
                std::uint64_t pe = p + len;
                // The ZIP64 field holds only the values whose 32-bit form is all ones, in a fixed
                // order, so the three tests below must keep theirs. With only uncompressed_size
                // and local marked, the first 8 bytes go to the size and the next 8 to the offset.
                // A value cut short leaves its field as it was.
                auto take = [&](std::uint64_t& field) {
                    if (p + 8 <= pe) {
                        field = u64(b, p);
                        p += 8;
                    }
                };
                if (z.uncompressed_size == 0xFFFFFFFF)
                    take(z.uncompressed_size);
                if (z.compressed_size == 0xFFFFFFFF)
                    take(z.compressed_size);
                if (local == 0xFFFFFFFF)
                    take(local);
            }
            x += 4 + len;
        }

        if (flags & 0x0001)
            return std::nullopt; // encrypted
        if (!fits(b, local, 30) || u32(b, local) != kLocalSig)
            return std::nullopt;
        if (u16(b, local + 6) & 0x0001)
            return std::nullopt;
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, so the start of the data is worked out from these.
        std::uint64_t data = local + 30 + u16(b, local + 26) + u16(b, local + 28);
        if (data > b.size())
            return std::nullopt;
        z.data_offset = data;

        m_next_index = i + 1;
        m_next_offset = at + record;
        return z;
    }
}

platform::Result<std::string, ZipReadError> ZipReader::read(const ZipEntry& e, std::uint64_t max_bytes,
    std::uint64_t reserve) const
{
    if (!fits(m_bytes, e.data_offset, e.compressed_size))
        return platform::err(ZipReadError::damaged);
    std::string_view data = m_bytes.substr(e.data_offset, e.compressed_size);
    // One byte beyond the limit tells content that just fits from content that is too long. With
    // max_bytes = 10, cap is 11, and an 11th byte proves the excess. The largest limit stays as it
    // is, since adding 1 would wrap to 0.
    const std::uint64_t cap = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;

    std::string out;
    if (e.method == 0) {
        if (data.size() > max_bytes)
            return platform::err(ZipReadError::too_large);
        out.assign(data);
    } else if (e.method == 8) {
        z_stream zs {};
        // Negative window bits select raw deflate, the form ZIP stores, without a zlib header or
        // checksum.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
            return platform::err(ZipReadError::damaged);
        out.reserve(static_cast<std::size_t>(std::min(reserve, cap)));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        std::uint64_t in_left = data.size();
        int rc = Z_OK;
        std::size_t used = 0;
        while (rc != Z_STREAM_END) {
            if (used == out.size()) {
                if (out.size() >= cap)
                    break;
                // Uses all the capacity already allocated and adds at least 64 KiB, but stops at
                // cap. With 65536 bytes full and no spare capacity, the next size is 131072.
                std::uint64_t grow = std::max<std::uint64_t>(out.capacity(), kInflateChunk);
                out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(grow, out.size() + kInflateChunk), cap)));
            }
            // zlib counts in uInt, so input goes in slices of up to 1 GiB. next_in moves on by
            // itself through the contiguous data, and only the count needs refilling.
            if (zs.avail_in == 0 && in_left > 0) {
                zs.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, 1u << 30));
                in_left -= zs.avail_in;
            }
            std::size_t room = std::min<std::size_t>(out.size() - used, 1u << 30);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            zs.avail_out = static_cast<uInt>(room);
            rc = inflate(&zs, Z_NO_FLUSH);
            used += room - zs.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0)
                break; // the data ends before the stream does
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                break;
        }
        inflateEnd(&zs);
        out.resize(used);
        if (rc != Z_STREAM_END) {
            // The loop also stops when cap bytes are out and the stream has not ended. Without a
            // limit cap equals max_bytes, so that case counts as damage.
            if (used >= cap && cap > max_bytes)
                return platform::err(ZipReadError::too_large);
            return platform::err(ZipReadError::damaged);
        }
        if (used > max_bytes)
            return platform::err(ZipReadError::too_large);
    } else {
        return platform::err(ZipReadError::damaged);
    }
    // Covers stored and inflated content alike. crc32_z takes a size_t length, so large content
    // needs no slicing.
    if (crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size()) != e.crc32)
        return platform::err(ZipReadError::damaged);
    return out;
}

} // namespace fb2
