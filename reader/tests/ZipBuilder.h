/*
 * Assembles a whole archive in memory: a local header and payload for each entry, then the central
 * directory, then the end records. build_zip notes the offset, sizes, CRC and method of each entry
 * in a first pass and reads them back for the directory, so both headers make the same claims.
 * ZipWriter holds the growing output, and its size doubles as the current file offset. The
 * optional fields of FakeEntry replace computed values with no check that they match the payload.
 */
#pragma once
// Writes small ZIP archives for tests, honest or lying about their entries.

#include "reader/Bytes.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace reader::test {

struct FakeEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    std::optional<std::uint64_t> declared_size; // what the headers claim
    std::optional<std::uint32_t> crc;           // a wrong CRC-32 on purpose
    // Replaces the payload only: data still supplies the CRC and declared size unless those are
    // set too, and deflate still picks the method number.
    std::optional<std::string> raw_payload;     // bytes stored as the entry's data
    std::uint16_t flags = 0;
    std::uint16_t made_by = 20;                 // 3 << 8 marks Unix
    std::uint32_t external = 0;
};

struct ZipOptions {
    // Puts all-ones markers in the 32-bit size and offset fields and the real values in 64-bit
    // records.
    bool zip64 = false;
    std::optional<std::uint16_t> disk_entries; // a disagreeing count in the end record
};

inline std::string deflate_raw(const std::string& in)
{
    z_stream zs {};
    // Negative window bits leave out the zlib header and trailer, which ZIP entries do not have.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the worst case, so a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

class ZipWriter {
public:
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void bytes(const std::string& s) { m_out.insert(m_out.end(), s.begin(), s.end()); }
    std::size_t size() const { return m_out.size(); }
    // Moves the buffer out, so this must be the last call on a writer.
    Bytes take() { return std::move(m_out); }

private:
    void put(std::uint64_t v, int n)
    {
        // Least significant byte first, as ZIP wants: 0x04034b50 comes out as 50 4B 03 04, or "PK"
        // 3 4.
        for (int i = 0; i < n; ++i)
            m_out.push_back(std::uint8_t(v >> (8 * i)));
    }
    Bytes m_out;
};

inline Bytes build_zip(const std::vector<FakeEntry>& entries, const ZipOptions& opt = {})
{
    struct Written {
        std::uint64_t offset, csize, usize;
        std::uint32_t crc;
        std::uint16_t method;
    };
    ZipWriter w;
    std::vector<Written> done;
    for (const auto& e : entries) {
        std::string payload = e.raw_payload ? *e.raw_payload : (e.deflate ? deflate_raw(e.data) : e.data);
        // The offset is taken before the local header is written, because the directory must point
        // at that header.
        Written d { w.size(), payload.size(), e.declared_size.value_or(e.data.size()), 0,
            std::uint16_t(e.deflate ? 8 : 0) };
        // The CRC covers the uncompressed data, whatever the payload holds.
        d.crc = e.crc.value_or(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
            uInt(e.data.size()))));
        w.u32(0x04034b50);
        w.u16(20);
        w.u16(e.flags);
        w.u16(d.method);
        w.u32(0);
        w.u32(d.crc);
        w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(d.csize));
        w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(d.usize));
        w.u16(std::uint16_t(e.name.size()));
        w.u16(0);
        w.bytes(e.name);
        w.bytes(payload);
        done.push_back(d);
    }
    std::uint64_t cdStart = w.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& d = done[i];
        w.u32(0x02014b50);
        w.u16(e.made_by);
        w.u16(20);
        w.u16(e.flags);
        w.u16(d.method);
        w.u32(0);
        w.u32(d.crc);
        w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(d.csize));
        w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(d.usize));
        w.u16(std::uint16_t(e.name.size()));
        // 28 is the extra field written below: 2 bytes of id, 2 of length and three 8-byte values.
        w.u16(opt.zip64 ? 28 : 0);
        w.u16(0);
        w.u16(0);
        w.u16(0);
        w.u32(e.external);
        w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(d.offset));
        w.bytes(e.name);
        if (opt.zip64) {
            w.u16(0x0001);
            w.u16(24);
            w.u64(d.usize);
            w.u64(d.csize);
            w.u64(d.offset);
        }
    }
    // Measured before the zip64 records go out, as they are not part of the directory.
    std::uint64_t cdSize = w.size() - cdStart;
    std::uint64_t count = entries.size();
    if (opt.zip64) {
        std::uint64_t z64At = w.size();
        w.u32(0x06064b50);
        // The record length leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8
        // = 44.
        w.u64(44);
        w.u16(45);
        w.u16(45);
        w.u32(0);
        w.u32(0);
        w.u64(count);
        w.u64(count);
        w.u64(cdSize);
        w.u64(cdStart);
        w.u32(0x07064b50);
        w.u32(0);
        w.u64(z64At);
        w.u32(1);
    }
    w.u32(0x06054b50);
    w.u16(0);
    w.u16(0);
    // Entries on this disk, then entries in total; disk_entries changes only the first and has no
    // effect with zip64.
    w.u16(opt.zip64 ? 0xFFFF : opt.disk_entries.value_or(std::uint16_t(count)));
    w.u16(opt.zip64 ? 0xFFFF : std::uint16_t(count));
    w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(cdSize));
    w.u32(opt.zip64 ? 0xFFFFFFFF : std::uint32_t(cdStart));
    w.u16(0);
    return w.take();
}

inline std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace reader::test
