/*
 * Looks through the raw bytes for the keyword "stream", walks back to the dictionary in front of
 * it, reads its length and filters, and inflates Flate data piece by piece just to count its size.
 * The scan charges its searches, look-backs and inflation to the caller's OpenBudget and refuses
 * the document once that runs out. The filter rules and the size check are also used on the
 * objects the parser loads, so a change to them affects both checks.
 */
#include "pdf/Scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <zlib.h>

namespace pdf {

namespace {

constexpr size_t kMaxDictBytes = 65536;
constexpr size_t kInflateInChunk = 32 * 1024;
constexpr size_t kInflateOutChunk = 8 * 1024;

// Sums and products stop at the maximum instead of wrapping, since a wrapped total would look
// small and pass a limit.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b; }

bool is_delimiter(uint8_t b)
{
    switch (b) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
        return true;
    default:
        return false;
    }
}

bool name_is(std::span<const uint8_t> name, std::string_view want)
{
    return name.size() == want.size() && std::memcmp(name.data(), want.data(), want.size()) == 0;
}

// Position of `needle` at or after `from`, or npos.
size_t find(std::span<const uint8_t> hay, size_t from, std::string_view needle)
{
    // Tested first, so the unsigned subtraction cannot wrap when from lies past the end.
    if (from >= hay.size() || hay.size() - from < needle.size())
        return std::string_view::npos;
    const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - hay.data()) : std::string_view::npos;
}

// Ended covers the stops other than a limit or budget: end of stream, end of input and damaged
// data.
enum class Inflated : uint8_t { Ended, OverLimit };

// Counts what the data inflates to, stopping at limit + 1 bytes.
Inflated measure_inflate(std::span<const uint8_t> data, uint64_t limit, int window_bits, OpenBudget* budget)
{
    z_stream zs {};
    if (inflateInit2(&zs, window_bits) != Z_OK)
        return Inflated::Ended;
    // With a limit of 1000 this is 1001, so exactly 1000 bytes still pass. The test below runs
    // once per output chunk, so the count may overshoot before it stops.
    const uint64_t stop_at = sat_add(limit, 1);
    uint64_t produced = 0;
    size_t fed = 0;
    uint8_t out[kInflateOutChunk];
    Inflated verdict = Inflated::Ended;
    for (;;) {
        if (zs.avail_in == 0) {
            if (fed >= data.size())
                break;
            // Fed in pieces because avail_in is narrower than size_t.
            const size_t n = std::min(kInflateInChunk, data.size() - fed);
            zs.next_in = const_cast<Bytef*>(data.data() + fed);
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        const uInt in_before = zs.avail_in;
        zs.next_out = out;
        zs.avail_out = sizeof out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const uint64_t made = sizeof out - zs.avail_out;
        produced = sat_add(produced, made);
        // Charges the output of this round and the input it consumed, not the whole chunk: 8192
        // bytes made from 100 read cost 8292.
        if (budget && !budget->spend(sat_add(made, in_before - zs.avail_in))) {
            verdict = Inflated::OverLimit;
            break;
        }
        if (produced >= stop_at) {
            verdict = Inflated::OverLimit;
            break;
        }
        // Z_BUF_ERROR is not final, as more input may let inflation go on; other errors and the
        // end of the stream are.
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR))
            break;
        if (rc == Z_BUF_ERROR && made == 0 && zs.avail_in != 0)
            break; // no progress possible
    }
    inflateEnd(&zs);
    return verdict;
}

bool has_zlib_header(std::span<const uint8_t> d)
{
    if (d.size() < 2)
        return false;
    // The method must be 8, no preset dictionary may be asked for, and the two bytes as a
    // big-endian number must divide by 31: 78 9C is 30876, or 31 times 996.
    return (d[0] & 0x0F) == 8 && (d[1] & 0x20) == 0 && ((unsigned(d[0]) << 8) | d[1]) % 31 == 0;
}

// has_length without a length means that the key is present but its value is a reference, too
// large or not a number; the scan then looks for "endstream" instead.
struct Dict {
    bool has_length = false;
    std::optional<uint64_t> length;
    std::vector<FilterKind> chain;
};

// Digits at `pos`: the value (none on overflow) and the end.
std::pair<std::optional<uint64_t>, size_t> read_digits(std::span<const uint8_t> b, size_t pos)
{
    size_t p = pos;
    uint64_t v = 0;
    bool overflow = false;
    // Goes on through the digits after an overflow, so the returned end lies behind the whole
    // number. An end equal to pos means there were no digits.
    while (p < b.size() && b[p] >= '0' && b[p] <= '9') {
        const uint64_t d = b[p] - '0';
        if (v > (UINT64_MAX - d) / 10)
            overflow = true;
        else
            v = v * 10 + d;
        ++p;
    }
    if (p == pos || overflow)
        return { std::nullopt, p };
    return { v, p };
}

// Reads a dictionary's text (from "<<" to its ">>") forwards; only keys at depth 1 count.
Dict read_dict(std::span<const uint8_t> d, OpenBudget& budget, bool& out_of_budget)
{
    Dict out;
    size_t p = 0;
    int depth = 0;
    while (p < d.size()) {
        if (p + 1 < d.size() && d[p] == '<' && d[p + 1] == '<') {
            ++depth;
            p += 2;
        } else if (p + 1 < d.size() && d[p] == '>' && d[p + 1] == '>') {
            depth = std::max(0, depth - 1);
            p += 2;
        } else if (d[p] == '%') {
            p = skip_blank_and_comments(d, p);
        } else if (d[p] == '/' && depth == 1) {
            auto tok = read_name_token(d, p);
            // The token has a value here, because d[p] is known to be a slash.
            p = tok->end;
            if (name_is(tok->name, "Length")) {
                out.has_length = true;
                size_t q = skip_blank_and_comments(d, p);
                auto [num, after] = read_digits(d, q);
                if (after > q) {
                    p = after;
                    size_t r = skip_blank_and_comments(d, after);
                    auto [gen, after_gen] = read_digits(d, r);
                    bool indirect = false;
                    // A second number followed by R makes the value a reference: "/Length 12 0 R"
                    // leaves length empty, while "/Length 12 /Filter" gives 12.
                    if (after_gen > r) {
                        size_t s = skip_blank_and_comments(d, after_gen);
                        indirect = s < d.size() && d[s] == 'R';
                    }
                    out.length = indirect ? std::nullopt : num;
                }
            } else if (name_is(tok->name, "Filter") || name_is(tok->name, "F")) {
                // Takes a single name or an array of names. Names from repeated keys are appended
                // to the same chain, so its length covers all of them.
                size_t q = skip_blank_and_comments(d, p);
                if (q < d.size() && d[q] == '/') {
                    auto value = read_name_token(d, q);
                    out.chain.push_back(filter_kind(value->name));
                    p = value->end;
                } else if (q < d.size() && d[q] == '[') {
                    ++q;
                    for (;;) {
                        q = skip_blank_and_comments(d, q);
                        if (q >= d.size())
                            break;
                        if (d[q] == '/') {
                            auto value = read_name_token(d, q);
                            out.chain.push_back(filter_kind(value->name));
                            q = value->end;
                        } else if (d[q] == ']') {
                            ++q;
                            break;
                        } else {
                            // Anything in the array that is neither a name nor the closing bracket
                            // is stepped over byte by byte.
                            ++q;
                        }
                    }
                    p = q;
                }
            }
        } else {
            ++p;
        }
    }
    if (!budget.spend(d.size()))
        out_of_budget = true;
    return out;
}

} // namespace

OpenBudget OpenBudget::for_source(uint64_t source_bytes)
{
    // A source of 1 MiB gets 1 GiB plus 16 MiB of work.
    return OpenBudget(sat_add(kOpenWorkBase, sat_mul(kOpenWorkPerSourceByte, source_bytes)));
}

FilterKind filter_kind(std::span<const uint8_t> name)
{
    if (name_is(name, "FlateDecode") || name_is(name, "Fl"))
        return FilterKind::Flate;
    if (name_is(name, "LZWDecode") || name_is(name, "LZW"))
        return FilterKind::Lzw;
    if (name_is(name, "RunLengthDecode") || name_is(name, "RL"))
        return FilterKind::RunLength;
    return FilterKind::Other;
}

// The size check reads raw bytes, so Flate can be measured only as the first filter. Flate
// followed by Other is measured, Other followed by Flate is refused, and so is any pair that
// starts with Lzw. A single Lzw or RunLength passes without measurement.
ChainVerdict chain_verdict(std::span<const FilterKind> chain)
{
    if (chain.empty())
        return ChainVerdict::Skip;
    if (chain.size() > 2)
        return ChainVerdict::Refuse;
    if (chain.size() == 2 && (chain[1] != FilterKind::Other || chain[0] == FilterKind::Lzw))
        return ChainVerdict::Refuse;
    return chain[0] == FilterKind::Flate ? ChainVerdict::MeasureFlate : ChainVerdict::Pass;
}

bool is_pdf_white(uint8_t b)
{
    return b == 0 || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

size_t skip_blank_and_comments(std::span<const uint8_t> bytes, size_t pos)
{
    while (pos < bytes.size()) {
        if (is_pdf_white(bytes[pos])) {
            ++pos;
        } else if (bytes[pos] == '%') {
            // Stops in front of the line end, which the next round takes as white space.
            while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// The name is a view into bytes, without its slash, and lives no longer than they do. A lone slash
// gives an empty name with end behind it, so a caller that continues at end moves forward.
std::optional<NameToken> read_name_token(std::span<const uint8_t> bytes, size_t pos)
{
    if (pos >= bytes.size() || bytes[pos] != '/')
        return std::nullopt;
    size_t end = pos + 1;
    while (end < bytes.size() && !is_pdf_white(bytes[end]) && !is_delimiter(bytes[end]))
        ++end;
    return NameToken { bytes.subspan(pos + 1, end - pos - 1), end };
}

FlateCheck check_flate_size(std::span<const uint8_t> data, uint64_t limit, OpenBudget* budget)
{
    // Window bits of 15 make zlib expect its own header, and -15 makes it read bare deflate data.
    // Without a valid header the data is measured the second way as well, and either result over
    // the limit refuses it.
    if (measure_inflate(data, limit, 15, budget) == Inflated::OverLimit)
        return FlateCheck::TooLarge;
    if (has_zlib_header(data))
        return FlateCheck::Ok;
    if (measure_inflate(data, limit, -15, budget) == Inflated::OverLimit)
        return FlateCheck::TooLarge;
    return FlateCheck::Ok;
}

RawScan scan_raw_streams(std::span<const uint8_t> src, const PdfLimits& limits, OpenBudget& budget)
{
    RawScan out;
    auto refuse = [&out] {
        out.refused = true;
        return out;
    };
    const size_t n = src.size();
    size_t pos = 0;
    // Answers of earlier "endstream" searches: a search from inside
    // [last_from, last_hit] finds last_hit again, and none is found past no_more_from.
    size_t last_from = 1, last_hit = 0;
    size_t no_more_from = SIZE_MAX;

    while (pos + 6 < n) {
        const size_t m = find(src, pos, "stream");
        if (!budget.spend((m == std::string_view::npos ? n : m) - pos))
            return refuse();
        if (m == std::string_view::npos)
            break;
        // Moved on before the tests below, so each of their continues resumes behind this keyword.
        pos = m + 6;
        if (m == 0)
            continue;
        const uint8_t before = src[m - 1];
        // Also skips the "stream" inside "endstream", which has a d before it.
        if (!is_pdf_white(before) && before != '>')
            continue;
        size_t data_start;
        // Data starts behind CR LF or a single LF; a keyword followed by anything else is not
        // taken as the start of a stream.
        if (m + 7 < n && src[m + 6] == '\r' && src[m + 7] == '\n')
            data_start = m + 8;
        else if (m + 6 < n && src[m + 6] == '\n')
            data_start = m + 7;
        else
            continue;

        size_t q = m;
        while (q > 0 && is_pdf_white(src[q - 1]))
            --q;
        if (!budget.spend(m - q + 1))
            return refuse();
        // At least four bytes are needed for the shortest dictionary, "<<>>".
        if (q < 4 || src[q - 2] != '>' || src[q - 1] != '>')
            continue;

        // Walk back from the dictionary's ">>" to its "<<".
        const size_t dict_end = q;
        size_t i = q - 1;
        int depth = 0;
        std::optional<size_t> open;
        // Pairs are matched backwards. In "<</A<</B 1>>>>" the two ">>" raise depth to 2, the
        // inner "<<" lowers it to 1, and the outer one, met at depth 1, is the opening. The size
        // cap bounds the walk.
        while (i >= 1 && dict_end - (i - 1) <= kMaxDictBytes) {
            if (src[i - 1] == '>' && src[i] == '>') {
                ++depth;
                // Leaves before the unsigned index could wrap below zero.
                if (i < 2)
                    break;
                i -= 2;
            } else if (src[i - 1] == '<' && src[i] == '<') {
                if (depth >= 2) {
                    --depth;
                    if (i < 2)
                        break;
                    i -= 2;
                } else {
                    open = i - 1;
                    break;
                }
            } else {
                --i;
            }
        }
        if (!budget.spend(dict_end - i))
            return refuse();
        if (!open)
            continue;

        bool out_of_budget = false;
        const Dict dict = read_dict(src.subspan(*open, dict_end - *open), budget, out_of_budget);
        if (out_of_budget)
            return refuse();
        if (!dict.has_length || dict.chain.empty())
            continue;
        const ChainVerdict verdict = chain_verdict(dict.chain);
        if (verdict == ChainVerdict::Refuse)
            return refuse();

        size_t data_end;
        // Compared with the bytes that remain, so the addition below cannot overflow. The scan
        // resumes behind the data, and the word "stream" inside it is not examined.
        if (dict.length && *dict.length <= n - data_start) {
            data_end = data_start + static_cast<size_t>(*dict.length);
            pos = data_end;
        } else {
            size_t e;
            // Reusing earlier answers keeps many streams from searching the same bytes again.
            // After a hit at 900 searched from 100, a start at 400 gets 900 at no charge.
            if (data_start >= no_more_from) {
                e = std::string_view::npos;
            } else if (data_start >= last_from && data_start <= last_hit) {
                e = last_hit;
            } else {
                e = find(src, data_start, "endstream");
                if (!budget.spend((e == std::string_view::npos ? n : e) - data_start))
                    return refuse();
                if (e == std::string_view::npos) {
                    no_more_from = data_start;
                } else {
                    last_from = data_start;
                    last_hit = e;
                }
            }
            if (e == std::string_view::npos) {
                data_end = n;
                // Without an "endstream" the data reaches to the end of the source, but the scan
                // resumes right behind the keyword so that later streams are still found.
                pos = m + 6;
            } else {
                data_end = e;
                pos = e + 9;
            }
        }
        if (verdict == ChainVerdict::MeasureFlate) {
            const auto range = src.subspan(data_start, data_end - data_start);
            if (check_flate_size(range, limits.max_stream_bytes, &budget) == FlateCheck::TooLarge)
                return refuse();
            // Recorded only after the range passed. The object check looks it up by start and
            // length, so both must stay the values that were measured.
            out.measured.insert(MeasuredRange { data_start, range.size() });
        }
    }
    return out;
}

} // namespace pdf
