/*
 * Checks the scan that looks through raw PDF bytes for compressed streams before any parsing.
 * Tokens and filter names are tested first, then the verdict on a filter chain, the measuring of
 * inflated size, and last scan_raw_streams(), which combines them. An OpenBudget is passed through
 * and charged for the work, so a source can be refused for one oversized stream, for a filter
 * chain or for its total cost.
 */
#include "pdf/Scan.h"

#include <string>

#include <gtest/gtest.h>

#include "PdfBuilder.h"

namespace pdf {
namespace {

using test::deflate;

// Only a view: the string must outlive it. A temporary is fine as a call argument, because it
// lives until the full expression ends.
std::span<const uint8_t> bytes(const std::string& s) { return { reinterpret_cast<const uint8_t*>(s.data()), s.size() }; }

RawScan scan(const std::string& src, PdfLimits limits = {})
{
    // Each call gets a new budget sized for its source, so cases do not use up each other's
    // allowance.
    OpenBudget budget = OpenBudget::for_source(src.size());
    return scan_raw_streams(bytes(src), limits, budget);
}

TEST(PdfScan, LexicalTokens)
{
    const std::string s = "  % note\r\n\t/FlateDecode[/x";
    // Two spaces, the comment, its line end and the tab are passed over, which leaves p at 11.
    const size_t p = skip_blank_and_comments(bytes(s), 0);
    EXPECT_EQ(s[p], '/');
    auto tok = read_name_token(bytes(s), p);
    ASSERT_TRUE(tok);
    EXPECT_EQ(std::string(tok->name.begin(), tok->name.end()), "FlateDecode");
    // The end is one past the name: 11 for the start, 1 for the slash and 11 letters give 23, the
    // bracket.
    EXPECT_EQ(s[tok->end], '[');
    EXPECT_FALSE(read_name_token(bytes(s), 0));
    // A comment without a line end runs to the end of input, so the length, 15, comes back.
    EXPECT_EQ(skip_blank_and_comments(bytes(std::string("%only a comment")), 0), 15u);

    // Full names and their short forms are equal, and case matters: "flatedecode" is not
    // recognised as Flate.
    const std::pair<const char*, FilterKind> kinds[] = {
        { "FlateDecode", FilterKind::Flate }, { "Fl", FilterKind::Flate }, { "LZWDecode", FilterKind::Lzw },
        { "LZW", FilterKind::Lzw }, { "RunLengthDecode", FilterKind::RunLength }, { "RL", FilterKind::RunLength },
        { "flatedecode", FilterKind::Other }, { "DCTDecode", FilterKind::Other },
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(filter_kind(bytes(name)), kind) << name;
}

TEST(PdfScan, FilterChainRule)
{
    using K = FilterKind;
    using V = ChainVerdict;
    // A single filter is not refused. With two, Flate may come first but not second, LZW may not
    // lead, and three are refused whatever they are.
    const std::pair<std::vector<K>, V> table[] = {
        { {}, V::Skip },
        { { K::Flate }, V::MeasureFlate },
        { { K::Lzw }, V::Pass },
        { { K::Other }, V::Pass },
        { { K::Flate, K::Other }, V::MeasureFlate },
        { { K::RunLength, K::Other }, V::Pass },
        { { K::Other, K::Other }, V::Pass },
        { { K::Other, K::Flate }, V::Refuse },
        { { K::Lzw, K::Other }, V::Refuse },
        { { K::Flate, K::Flate }, V::Refuse },
        { { K::Other, K::Other, K::Other }, V::Refuse },
    };
    for (const auto& [chain, verdict] : table)
        EXPECT_EQ(chain_verdict(chain), verdict) << chain.size();
}

TEST(PdfScan, FlateSizeIsMeasuredExactly)
{
    const std::string four_k(4096, 'a');
    const std::string z = deflate(four_k);
    EXPECT_EQ(check_flate_size(bytes(z), 4096), FlateCheck::Ok);
    // The limit is inclusive: 4096 bytes fit a limit of 4096 and exceed 4095.
    EXPECT_EQ(check_flate_size(bytes(z), 4095), FlateCheck::TooLarge);
    // The same data without the zlib header must be measured too, with the same limit.
    const std::string raw = deflate(four_k, true);
    EXPECT_EQ(check_flate_size(bytes(raw), 4096), FlateCheck::Ok);
    EXPECT_EQ(check_flate_size(bytes(raw), 4095), FlateCheck::TooLarge);
    // Broken data is never a reason to refuse.
    EXPECT_EQ(check_flate_size(bytes(z.substr(0, z.size() / 2)), 10), FlateCheck::Ok);
    // The limit of 0 would refuse even one byte, so Ok shows that unreadable data is let through.
    EXPECT_EQ(check_flate_size(bytes(std::string("garbage!")), 0), FlateCheck::Ok);
    EXPECT_EQ(check_flate_size({}, 0), FlateCheck::Ok);
}

TEST(PdfScan, FlateMeasurementSpendsTheBudget)
{
    const std::string z = deflate(std::string(1 << 20, 'a'));
    OpenBudget plenty(1ull << 30);
    EXPECT_EQ(check_flate_size(bytes(z), 2 << 20, &plenty), FlateCheck::Ok);
    // The 1 MiB of output must cost more than its own size in budget.
    EXPECT_LT(plenty.left(), (1ull << 30) - (1 << 20));
    OpenBudget tight(512 << 10);
    // The stream is below the 2 MiB limit, yet 512 KiB of budget cannot pay for measuring it.
    // Running out is reported as TooLarge.
    EXPECT_EQ(check_flate_size(bytes(z), 2 << 20, &tight), FlateCheck::TooLarge);
    EXPECT_TRUE(tight.exhausted());
}

std::string with_stream(const std::string& dict, const std::string& keyword_and_data)
{
    // There is no cross-reference table because the scan works on bytes alone. Dictionary and
    // keyword are joined without a separator, so each case controls what stands between them.
    return "%PDF-1.4\n1 0 obj\n" + dict + keyword_and_data + "\nendstream\nendobj\n";
}

TEST(PdfScan, FindsStreamDictionariesAndRefusesBombs)
{
    PdfLimits limits;
    limits.max_stream_bytes = 1000;
    // One byte over the limit, against exactly 1000 in the other stream.
    const std::string bomb = deflate(std::string(1001, 'x'));
    const std::string fine = deflate(std::string(1000, 'x'));
    const std::string len = std::to_string(bomb.size());
    struct Case {
        const char* what;
        std::string src;
        bool refused;
    };
    // Streams holding just "x" are too small to exceed the limit, so their refusals come from the
    // filter chain. The indirect length names an object that is not in the source, which leaves
    // endstream as the boundary. Filters inside a nested dictionary belong to that dictionary and
    // must not be read as the stream's own.
    const Case cases[] = {
        { "keyword right after >> with LF", with_stream("<</Length " + len + "/Filter/FlateDecode>>", "stream\n" + bomb), true },
        { "CR LF after keyword", with_stream("<< /Length " + len + " /Filter /Fl >>\n", "stream\r\n" + bomb), true },
        { "within limit", with_stream("<< /Length " + std::to_string(fine.size()) + " /Filter /FlateDecode >>", "stream\n" + fine), false },
        { "lone CR is no stream", with_stream("<< /Length " + len + " /Filter /FlateDecode >>", "stream\r" + bomb), false },
        { "name ending in stream", with_stream("<< /Length " + len + " /Filter /FlateDecode /Mystream\n", bomb), false },
        { "indirect length measured to endstream", with_stream("<< /Length 9 0 R /Filter /FlateDecode >>", "stream\n" + bomb), true },
        { "no Length key", with_stream("<< /Filter /FlateDecode >>", "stream\n" + bomb), false },
        { "ASCII85 then Flate", with_stream("<< /Length 1 /Filter [/ASCII85Decode /FlateDecode] >>", "stream\nx"), true },
        { "Flate then DCT is measured", with_stream("<< /Length " + len + " /Filter [/FlateDecode /DCTDecode] >>", "stream\n" + bomb), true },
        { "LZW then DCT", with_stream("<< /Length 1 /Filter [/LZWDecode /DCTDecode] >>", "stream\nx"), true },
        { "LZW alone", with_stream("<< /Length 1 /Filter /LZWDecode >>", "stream\nx"), false },
        { "three filters", with_stream("<< /Length 1 /Filter [/A /B /C] >>", "stream\nx"), true },
        { "nested dictionary keys do not count", with_stream("<< /Length 1 /DecodeParms << /Filter [/A /B /C] >> >>", "stream\nx"), false },
        { "dictionary longer than 64 KiB", with_stream("<< /Length " + len + " /Filter /FlateDecode /Pad (" + std::string(65536, 'p') + ") >>", "stream\n" + bomb), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan(c.src, limits).refused, c.refused) << c.what;
}

TEST(PdfScan, EndstreamIsNotAStream)
{
    // Only "endstream" keywords after dictionaries: the letter before each
    // keeps them from being taken for stream starts.
    std::string src = "%PDF-1.4\n";
    // Three filters would be refused at once, so a single endstream taken for a stream start makes
    // the test fail.
    for (int i = 0; i < 100; ++i)
        src += "<< /Length 1 /Filter [/A /B /C] >>endstream\n";
    EXPECT_FALSE(scan(src).refused);
}

TEST(PdfScan, ManyStreamsShareOneBudget)
{
    PdfLimits limits;
    limits.max_stream_bytes = 2 << 20;
    const std::string z = deflate(std::string(1 << 20, 'a'));
    std::string src = "%PDF-1.4\n";
    // 32 streams of 1 MiB each inflate to 32 MiB in total, each half the stream limit.
    for (int i = 0; i < 32; ++i)
        src += "<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream\n";
    OpenBudget big(1ull << 30);
    const RawScan ok = scan_raw_streams(bytes(src), limits, big);
    EXPECT_FALSE(ok.refused);
    // One entry per stream shows that none was passed over.
    EXPECT_EQ(ok.measured.size(), 32u);
    // Each stream is within the limit, but together they cost more than allowed.
    OpenBudget small(16 << 20);
    // 16 MiB of budget is half of what the streams inflate to, so the scan refuses partway.
    EXPECT_TRUE(scan_raw_streams(bytes(src), limits, small).refused);
}

TEST(PdfScan, LongLookBacksSpendTheBudget)
{
    // Every candidate makes the scan walk back 64 KiB without finding "<<".
    std::string src = "%PDF-1.4\n" + std::string(70000, 'x');
    // The 70000 letters in front give even the first candidate a full 64 KiB to walk. 4000 such
    // walks are about 250 MiB, far above the 64 MiB budget.
    for (int i = 0; i < 4000; ++i)
        src += "x>>\nstream\n";
    OpenBudget budget(64 << 20);
    EXPECT_TRUE(scan_raw_streams(bytes(src), {}, budget).refused);
    // The budget made for a source this size must be larger than the base amount.
    EXPECT_GT(OpenBudget::for_source(src.size()).left(), kOpenWorkBase);
}

} // namespace
} // namespace pdf
