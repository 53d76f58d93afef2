/*
 * Reads ZIP archives from memory through libzip and builds new ones in memory. Opening an archive
 * lists its entries once; later lookups search that list by normalised name and pass through one
 * capped read, which charges a budget shared by the whole archive. The writer collects added and
 * raw-copied entries, and libzip produces the output only in the finishing call. Until then the
 * writer's buffers, any source archive and the bytes beneath it must stay alive.
 */
#include "meta/EmbedArchive.h"

#include "meta/ComicEntry.h"

#include "xml/Utf8.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <set>

namespace meta {

namespace {

// Code page 437 above 0x7F.
constexpr std::array<char16_t, 128> kCp437 = { 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592,
    0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0 };

// Valid UTF-8 is kept as it is. Otherwise the whole name is taken as code page 437: bytes below
// 0x80 stand for themselves and the others index the table, so 0x82 reads slot 2.
std::string decode_name(std::string_view raw)
{
    if (xml::is_valid_utf8(raw))
        return std::string(raw);
    std::string out;
    for (unsigned char c : raw)
        xml::append_utf8(out, c < 0x80 ? char32_t(c) : char32_t(kCp437[c - 0x80]));
    return out;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

// Both slash kinds separate pieces, and empty or "." pieces vanish: "/a\b/./c" becomes "a/b/c". A
// ".." is refused rather than resolved, even in "a/../b". An empty name gives an empty path, not a
// failure.
std::optional<std::string> normalize_entry_path(std::string_view name)
{
    std::string out;
    std::size_t start = 0;
    // Running one step past the end lets the last piece be handled like the others.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\')
            continue;
        std::string_view piece = name.substr(start, i - start);
        start = i + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..")
            return std::nullopt;
        if (!out.empty())
            out.push_back('/');
        out.append(piece);
    }
    return out;
}

// Unlike the normaliser, this splits on "/" alone and changes nothing. An empty path, a leading or
// trailing slash and a doubled slash each count as an empty segment; "." passes.
bool has_empty_or_parent_segment(std::string_view path)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string_view piece = path.substr(start, i - start);
        if (piece.empty() || piece == "..")
            return true;
        start = i + 1;
    }
    return false;
}

bool is_comicinfo_entry(std::string_view name) { return match_comic_info_entry(name).has_value(); }

struct EmbedArchive::Zip {
    zip_t* za = nullptr;
    // Discarding closes the archive without writing and releases the source it took over.
    ~Zip()
    {
        if (za)
            zip_discard(za);
    }
};

EmbedArchive::~EmbedArchive() = default;

EmbedResult<std::unique_ptr<EmbedArchive>> EmbedArchive::open(std::span<const std::uint8_t> bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The zero tells libzip not to take ownership. It makes no copy either, so the caller's bytes
    // must outlive this object.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src)
        return platform::err(EmbedError::unreadable);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!za) {
        // libzip owns the source only after a successful open; on failure it must be freed here.
        zip_source_free(src);
        return platform::err(EmbedError::unreadable);
    }
    std::unique_ptr<EmbedArchive> a(new EmbedArchive);
    a->m_zip = std::make_unique<Zip>();
    a->m_zip->za = za;
    zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0)
        return platform::err(EmbedError::unreadable);
    if (std::uint64_t(n) > kMaxEmbedEntries)
        return platform::err(EmbedError::too_large);
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // The raw name is requested so that libzip does not convert it before it is decoded here.
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw || zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0)
            return platform::err(EmbedError::unreadable);
        std::string_view r(raw);
        names.insert(std::string(r));
        EmbedEntry e;
        e.name = decode_name(r);
        e.folder = !r.empty() && (r.back() == '/' || r.back() == '\\');
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        e.size = st.size;
        e.compressed = st.comp_size;
        a->m_entries.push_back(std::move(e));
    }
    // The set holds raw names, so a repeated name leaves it smaller than the entry list. Names
    // differing only in case are not repeats.
    if (names.size() != a->m_entries.size())
        return platform::err(EmbedError::unreadable);
    return a;
}

EmbedResult<std::vector<std::uint8_t>> EmbedArchive::read(std::size_t index, std::uint64_t cap)
{
    if (index >= m_entries.size() || m_entries[index].encrypted)
        return platform::err(EmbedError::unreadable);
    const EmbedEntry& e = m_entries[index];
    // Counting at least one compressed byte and testing before multiplying keep the ratio
    // meaningful and free of overflow. 500 compressed bytes give 50000, raised to 1048576; 20000
    // give 2000000. The smallest of this, the caller's cap and the remaining budget applies.
    std::uint64_t comp = std::max<std::uint64_t>(e.compressed, 1);
    std::uint64_t ratio = comp > UINT64_MAX / 100 ? UINT64_MAX : comp * 100;
    ratio = std::max<std::uint64_t>(ratio, 1048576);
    const std::uint64_t limit = std::min({ cap, m_budget, ratio });
    // This refuses by the declared size before inflating anything. The loop below counts the real
    // output as well, since the declared size may be wrong.
    if (e.size > limit)
        return platform::err(EmbedError::too_large);
    zip_file_t* f = zip_fopen_index(m_zip->za, index, 0);
    if (!f)
        return platform::err(EmbedError::io_failed);
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(std::min<std::uint64_t>(e.size, limit)) + 1);
    std::uint8_t buf[65536];
    while (out.size() <= limit) {
        // Asking for up to one byte beyond the limit tells an entry that just fits from one that
        // is too long.
        std::uint64_t want = std::min<std::uint64_t>(sizeof buf, limit + 1 - out.size());
        zip_int64_t got = zip_fread(f, buf, want);
        if (got < 0) {
            zip_fclose(f);
            return platform::err(EmbedError::io_failed);
        }
        if (got == 0)
            break;
        out.insert(out.end(), buf, buf + got);
    }
    zip_fclose(f);
    if (out.size() > limit)
        return platform::err(EmbedError::too_large);
    // This cannot wrap, as the limit never exceeds the budget. Failed reads are not charged.
    m_budget -= out.size();
    return out;
}

// `path` is lowered but not normalised, so it must be given with forward slashes and no leading
// one. Entries whose names contain ".." are skipped. If the first match cannot be read, the error
// is returned and no later match is tried.
EmbedResult<std::optional<std::vector<std::uint8_t>>> EmbedArchive::find_ignoring_case(std::string_view path,
    std::uint64_t cap)
{
    const std::string want = ascii_lower(path);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        auto norm = normalize_entry_path(m_entries[i].name);
        if (!norm || ascii_lower(*norm) != want)
            continue;
        auto bytes = read(i, cap);
        if (!bytes)
            return platform::err(bytes.error());
        return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
    }
    return std::optional<std::vector<std::uint8_t>>();
}

// Works like the search above but compares case, and uses the fixed part cap.
EmbedResult<std::optional<std::vector<std::uint8_t>>> EmbedArchive::find_exact(std::string_view path)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        auto norm = normalize_entry_path(m_entries[i].name);
        if (!norm || *norm != path)
            continue;
        auto bytes = read(i, kEmbedPartCap);
        if (!bytes)
            return platform::err(bytes.error());
        return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
    }
    return std::optional<std::vector<std::uint8_t>>();
}

struct EmbedWriter::Zip {
    zip_source_t* out = nullptr;
    zip_t* za = nullptr;
    // When this outer vector grows, the inner ones are moved and their data stays at the same
    // address, so pointers given to libzip remain valid.
    std::vector<std::vector<std::uint8_t>> held; // entry data lives until the archive is written
    ~Zip()
    {
        // The archive goes first, while the buffers its sources point to still exist.
        if (za)
            zip_discard(za);
        if (out)
            zip_source_free(out);
    }
};

EmbedWriter::~EmbedWriter() = default;

EmbedResult<std::unique_ptr<EmbedWriter>> EmbedWriter::create(std::size_t reserve)
{
    std::unique_ptr<EmbedWriter> w(new EmbedWriter);
    w->m_reserve = reserve;
    w->m_zip = std::make_unique<Zip>();
    zip_error_t error;
    zip_error_init(&error);
    w->m_zip->out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!w->m_zip->out) {
        zip_error_fini(&error);
        return platform::err(EmbedError::io_failed);
    }
    // The archive takes over one reference to the source. This extra one keeps the output readable
    // after the archive is closed.
    zip_source_keep(w->m_zip->out);
    w->m_zip->za = zip_open_from_source(w->m_zip->out, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!w->m_zip->za)
        return platform::err(EmbedError::io_failed);
    return w;
}

EmbedResult<bool> EmbedWriter::add(std::string_view name, std::vector<std::uint8_t> bytes, bool stored)
{
    // Compression happens when the archive is closed, so the bytes are moved into the writer
    // rather than left with the caller.
    auto& held = m_zip->held.emplace_back(std::move(bytes));
    zip_source_t* s = zip_source_buffer(m_zip->za, held.data(), held.size(), 0);
    if (!s)
        return platform::err(EmbedError::io_failed);
    zip_int64_t idx = zip_file_add(m_zip->za, std::string(name).c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        // A successful add hands the source to the archive; only a failed one leaves it to be
        // freed here.
        zip_source_free(s);
        return platform::err(EmbedError::io_failed);
    }
    // In a DOS date the day takes the low 5 bits and the month the next 4, with years counted from
    // 1980: 0x0021 is 1 * 32 + 1, so month 1, day 1, year 0.
    if (zip_set_file_compression(m_zip->za, zip_uint64_t(idx), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0
        || zip_file_set_dostime(m_zip->za, zip_uint64_t(idx), 0, 0x0021, 0) != 0)
        return platform::err(EmbedError::io_failed);
    return true;
}

// The compressed data passes through without being inflated, so neither the read budget nor the
// size caps apply. `from` must stay open until the new archive is finished, because its data is
// read then.
EmbedResult<bool> EmbedWriter::copy_raw(EmbedArchive& from, std::size_t index)
{
    zip_source_t* s = zip_source_zip(m_zip->za, from.m_zip->za, index, ZIP_FL_COMPRESSED, 0, -1);
    if (!s)
        return platform::err(EmbedError::unreadable);
    const char* raw = zip_get_name(from.m_zip->za, index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_int64_t idx = raw ? zip_file_add(m_zip->za, raw, s, ZIP_FL_ENC_RAW) : -1;
    if (idx < 0) {
        zip_source_free(s);
        return platform::err(EmbedError::io_failed);
    }
    // The entry keeps its own method; any other would make the writer
    // inflate and compress it again.
    if (zip_stat_index(from.m_zip->za, index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD)
        || zip_set_file_compression(m_zip->za, zip_uint64_t(idx), st.comp_method, 0) != 0)
        return platform::err(EmbedError::io_failed);
    return true;
}

// Call this last and once: it closes the archive handle that the adding methods use. Closing is
// what writes the entries into the memory source, which is then read back.
EmbedResult<std::vector<std::uint8_t>> EmbedWriter::finish()
{
    if (zip_close(m_zip->za) != 0) {
        int sys = zip_error_code_system(zip_get_error(m_zip->za));
        bool full = zip_error_system_type(zip_get_error(m_zip->za)) == ZIP_ET_SYS && (sys == ENOSPC || sys == EDQUOT);
        return platform::err(full ? EmbedError::disk_full : EmbedError::io_failed);
    }
    // A successful close has already freed the handle; leaving it set would make the destructor
    // discard it again. After a failed close it stays set, so the destructor releases it.
    m_zip->za = nullptr;
    zip_source_t* out = m_zip->out;
    std::vector<std::uint8_t> bytes;
    if (zip_source_open(out) != 0)
        return platform::err(EmbedError::io_failed);
    // Seeking to the end gives the length, and the position must return to the start before
    // reading.
    zip_source_seek(out, 0, SEEK_END);
    zip_int64_t len = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    if (len < 0) {
        zip_source_close(out);
        return platform::err(EmbedError::io_failed);
    }
    bytes.resize(std::size_t(len));
    zip_int64_t got = len ? zip_source_read(out, bytes.data(), zip_uint64_t(len)) : 0;
    zip_source_close(out);
    if (got != len)
        return platform::err(EmbedError::io_failed);
    return bytes;
}

} // namespace meta
