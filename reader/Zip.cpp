#include "reader/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace reader {
namespace {

    using platform::err;

    constexpr std::uint32_t kEndSig = 0x06054b50;
    constexpr std::uint32_t kZip64EndSig = 0x06064b50;
    constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
    constexpr std::uint32_t kCentralSig = 0x02014b50;
    constexpr std::uint32_t kLocalSig = 0x04034b50;
    constexpr std::size_t kEndSize = 22;
    constexpr std::size_t kLocatorSize = 20;
    constexpr std::size_t kZip64EndSize = 56;
    constexpr std::size_t kCentralSize = 46;
    constexpr std::size_t kLocalSize = 30;
    constexpr std::size_t kMaxComment = 0xFFFF;
    constexpr std::size_t kChunk = 64 * 1024;

    std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
    std::uint32_t u32(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
            | (std::uint32_t(p[3]) << 24);
    }
    std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (std::uint64_t(u32(p + 4)) << 32); }

    // Sequential reads over one stretch of the source, in chunks.
    class Cursor {
    public:
        Cursor(const ArchiveSource& src, std::uint64_t begin, std::uint64_t end)
            : m_src(src)
            , m_pos(begin)
            , m_end(end)
        {
        }

        bool read(void* out, std::size_t n)
        {
            auto* o = static_cast<std::uint8_t*>(out);
            while (n > 0) {
                if (m_at == m_buf.size()) {
                    if (m_pos >= m_end)
                        return false;
                    std::size_t want = std::size_t(std::min<std::uint64_t>(kChunk, m_end - m_pos));
                    m_buf.resize(want);
                    if (!m_src.read_at(m_pos, m_buf.data(), want))
                        return false;
                    m_pos += want;
                    m_at = 0;
                }
                std::size_t take = std::min(n, m_buf.size() - m_at);
                std::memcpy(o, m_buf.data() + m_at, take);
                m_at += take;
                o += take;
                n -= take;
            }
            return true;
        }

        bool skip(std::size_t n)
        {
            std::size_t inBuf = std::min(n, m_buf.size() - m_at);
            m_at += inBuf;
            n -= inBuf;
            if (n > m_end - m_pos)
                return false;
            m_pos += n;
            return true;
        }

    private:
        const ArchiveSource& m_src;
        std::uint64_t m_pos;
        std::uint64_t m_end;
        Bytes m_buf;
        std::size_t m_at = 0;
    };

    struct EndRecord {
        std::uint64_t disk_entries;
        std::uint64_t total_entries;
        std::uint64_t cd_size;
        std::uint64_t cd_offset;
        std::uint64_t end_offset; // where the directory must end
        bool multi_disk;
    };

    platform::Result<EndRecord, ZipFailure> find_end(const ArchiveSource& src)
    {
        std::uint64_t size = src.size();
        if (size < kEndSize)
            return err(ZipFailure::corrupt);
        std::size_t tailLen = std::size_t(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
        Bytes tail(tailLen);
        std::uint64_t tailStart = size - tailLen;
        if (!src.read_at(tailStart, tail.data(), tailLen))
            return err(ZipFailure::corrupt);
        for (std::size_t i = tailLen - kEndSize + 1; i-- > 0;) {
            const std::uint8_t* p = tail.data() + i;
            if (u32(p) != kEndSig || i + kEndSize + u16(p + 20) > tailLen)
                continue;
            EndRecord r {};
            std::uint64_t endPos = tailStart + i;
            r.multi_disk = u16(p + 4) != 0 || u16(p + 6) != 0;
            r.disk_entries = u16(p + 8);
            r.total_entries = u16(p + 10);
            r.cd_size = u32(p + 12);
            r.cd_offset = u32(p + 16);
            r.end_offset = endPos;
            if (endPos >= kLocatorSize) {
                std::array<std::uint8_t, kLocatorSize> loc {};
                if (src.read_at(endPos - kLocatorSize, loc.data(), loc.size()) && u32(loc.data()) == kZip64LocatorSig) {
                    std::uint64_t at = u64(loc.data() + 8);
                    std::array<std::uint8_t, kZip64EndSize> z {};
                    if (at > endPos - kLocatorSize || !src.read_at(at, z.data(), z.size())
                        || u32(z.data()) != kZip64EndSig)
                        return err(ZipFailure::corrupt);
                    r.multi_disk = r.multi_disk || u32(loc.data() + 4) != 0 || u32(loc.data() + 16) > 1
                        || u32(z.data() + 16) != 0 || u32(z.data() + 20) != 0;
                    r.disk_entries = u64(z.data() + 24);
                    r.total_entries = u64(z.data() + 32);
                    r.cd_size = u64(z.data() + 40);
                    r.cd_offset = u64(z.data() + 48);
                    r.end_offset = at;
                }
            }
            return r;
        }
        return err(ZipFailure::corrupt);
    }

    // Replaces the 32-bit placeholders of an entry with its ZIP64 extra field.
    bool apply_zip64(ZipEntry& e, const Bytes& extra, bool wantU, bool wantC, bool wantO)
    {
        std::size_t i = 0;
        while (i + 4 <= extra.size()) {
            std::uint16_t id = u16(extra.data() + i);
            std::uint16_t len = u16(extra.data() + i + 2);
            if (i + 4 + len > extra.size())
                return false;
            if (id == 0x0001) {
                const std::uint8_t* p = extra.data() + i + 4;
                std::size_t left = len;
                auto take = [&](std::uint64_t& v) {
                    if (left < 8)
                        return false;
                    v = u64(p);
                    p += 8;
                    left -= 8;
                    return true;
                };
                if (wantU && !take(e.uncompressed_size))
                    return false;
                if (wantC && !take(e.compressed_size))
                    return false;
                if (wantO && !take(e.local_header_offset))
                    return false;
                return true;
            }
            i += 4 + len;
        }
        return !(wantU || wantC || wantO);
    }

} // namespace

platform::Result<std::vector<ZipEntry>, ZipFailure> read_zip_directory(const ArchiveSource& source,
    std::uint64_t max_entries)
{
    EndRecord end = ZB_TRY(find_end(source));
    if (std::max(end.disk_entries, end.total_entries) > max_entries)
        return err(ZipFailure::too_many);
    if (end.multi_disk || end.disk_entries != end.total_entries)
        return err(ZipFailure::corrupt);
    if (end.cd_offset > end.end_offset || end.cd_size > end.end_offset - end.cd_offset)
        return err(ZipFailure::corrupt);
    // Each entry takes at least its fixed header, so the count is bounded by
    // the directory's size before anything is reserved for it.
    if (end.total_entries > end.cd_size / kCentralSize)
        return err(ZipFailure::corrupt);

    std::vector<ZipEntry> entries;
    entries.reserve(std::size_t(end.total_entries));
    Cursor cur(source, end.cd_offset, end.cd_offset + end.cd_size);
    Bytes extra;
    for (std::uint64_t n = 0; n < end.total_entries; ++n) {
        std::array<std::uint8_t, kCentralSize> h {};
        if (!cur.read(h.data(), h.size()) || u32(h.data()) != kCentralSig)
            return err(ZipFailure::corrupt);
        ZipEntry e;
        e.made_by = u16(h.data() + 4);
        e.flags = u16(h.data() + 8);
        e.method = u16(h.data() + 10);
        e.crc32 = u32(h.data() + 16);
        e.compressed_size = u32(h.data() + 20);
        e.uncompressed_size = u32(h.data() + 24);
        std::uint16_t nameLen = u16(h.data() + 28);
        std::uint16_t extraLen = u16(h.data() + 30);
        std::uint16_t commentLen = u16(h.data() + 32);
        e.external_attributes = u32(h.data() + 38);
        e.local_header_offset = u32(h.data() + 42);
        e.name.resize(nameLen);
        extra.resize(extraLen);
        if (!cur.read(e.name.data(), nameLen) || !cur.read(extra.data(), extraLen) || !cur.skip(commentLen))
            return err(ZipFailure::corrupt);
        constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
        bool wantU = e.uncompressed_size == kMax32;
        bool wantC = e.compressed_size == kMax32;
        bool wantO = e.local_header_offset == kMax32;
        if ((wantU || wantC || wantO) && !apply_zip64(e, extra, wantU, wantC, wantO))
            return err(ZipFailure::corrupt);
        entries.push_back(std::move(e));
    }
    return entries;
}

platform::Result<ZipRead, ZipFailure> read_zip_entry(const ArchiveSource& source, const ZipEntry& entry,
    std::uint64_t max_out, std::uint64_t reserve)
{
    if (entry.encrypted() || (entry.method != 0 && entry.method != 8))
        return err(ZipFailure::corrupt);
    std::array<std::uint8_t, kLocalSize> lh {};
    if (!source.read_at(entry.local_header_offset, lh.data(), lh.size()) || u32(lh.data()) != kLocalSig)
        return err(ZipFailure::corrupt);
    std::uint64_t dataAt = entry.local_header_offset + kLocalSize + u16(lh.data() + 26) + u16(lh.data() + 28);
    std::uint64_t size = source.size();
    if (dataAt > size || entry.compressed_size > size - dataAt)
        return err(ZipFailure::corrupt);

    // Room grows as bytes arrive and never beyond max_out, whatever the
    // archive declares.
    constexpr std::uint64_t kMaxBuffer = std::numeric_limits<std::size_t>::max() / 2;
    max_out = std::min(max_out, kMaxBuffer);
    ZipRead out;
    std::size_t produced = 0;
    out.bytes.resize(std::size_t(std::min(reserve, max_out)));
    auto room = [&]() -> bool {
        if (produced < out.bytes.size())
            return true;
        if (produced >= max_out)
            return false;
        std::uint64_t grown = std::max<std::uint64_t>(out.bytes.size() * 2, kChunk);
        out.bytes.resize(std::size_t(std::min(grown, max_out)));
        return true;
    };

    uLong crc = crc32_z(0, nullptr, 0);
    bool ended = false;
    std::uint64_t inAt = dataAt;
    std::uint64_t inLeft = entry.compressed_size;

    if (entry.method == 0) {
        while (inLeft > 0 && room()) {
            std::size_t take = std::size_t(std::min<std::uint64_t>({ inLeft, out.bytes.size() - produced, kChunk }));
            if (!source.read_at(inAt, out.bytes.data() + produced, take))
                return err(ZipFailure::corrupt);
            crc = crc32_z(crc, out.bytes.data() + produced, take);
            produced += take;
            inAt += take;
            inLeft -= take;
        }
        ended = inLeft == 0;
    } else {
        z_stream zs {};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
            return err(ZipFailure::corrupt);
        struct Guard {
            z_stream* z;
            ~Guard() { inflateEnd(z); }
        } guard { &zs };
        Bytes in(std::size_t(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(inLeft, 1))));
        while (!ended && room()) {
            if (zs.avail_in == 0 && inLeft > 0) {
                std::size_t take = std::size_t(std::min<std::uint64_t>(inLeft, in.size()));
                if (!source.read_at(inAt, in.data(), take))
                    return err(ZipFailure::corrupt);
                inAt += take;
                inLeft -= take;
                zs.next_in = in.data();
                zs.avail_in = uInt(take);
            }
            std::size_t space = std::min<std::size_t>(out.bytes.size() - produced, 1u << 30);
            zs.next_out = out.bytes.data() + produced;
            zs.avail_out = uInt(space);
            int rc = inflate(&zs, Z_NO_FLUSH);
            std::size_t made = space - zs.avail_out;
            crc = crc32_z(crc, out.bytes.data() + produced, made);
            produced += made;
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc == Z_BUF_ERROR) {
                if (zs.avail_in == 0 && inLeft == 0)
                    return err(ZipFailure::corrupt); // stream cut short
            } else if (rc != Z_OK) {
                return err(ZipFailure::corrupt);
            }
        }
    }
    out.bytes.resize(produced);
    if (ended) {
        if (produced != entry.uncompressed_size || crc != entry.crc32)
            return err(ZipFailure::corrupt);
        out.complete = true;
    }
    return out;
}

} // namespace reader
