/*
 * Builds tiny Palm database files holding a MOBI header, saves them and checks what
 * read_mobi_metadata gets out of them. A MobiSpec describes the book, build_mobi turns it into
 * bytes, and the fixture's write() stores them in a temporary folder. By default write() uses the
 * same file name again, so each file has to be read before the next one is written.
 */
#include "meta/Mobi.h"
#include "meta/ReadMetadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace meta;

namespace {

using Bytes = std::string;

// Stores the highest byte first, as Palm and MOBI files do: 0x40 becomes 00 00 00 40. It
// overwrites in place, so the buffer must already reach at + 4.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}

Bytes be32(std::uint32_t v)
{
    Bytes b(4, '\0');
    put32(b, 0, v);
    return b;
}

struct Exth {
    std::uint32_t type;
    std::string data;
};

struct MobiSpec {
    std::string full_name = "Full Name";
    // A Windows code page number: 65001 is UTF-8, and the tests also use 1252.
    std::uint32_t encoding = 65001;
    std::uint16_t encryption = 0;
    std::vector<Exth> exth;
    // Counts all records from record 0, so 2 means the second entry of extra_records.
    std::uint32_t first_image = 2;
    std::vector<std::string> extra_records; // records 1..
    bool bad_name_offset = false;
    std::string type_creator = "BOOKMOBI";
};

// A Palm database with a MOBI record 0 (header of 232 bytes, EXTH after it).
Bytes build_mobi(const MobiSpec& s)
{
    // The MOBI header starts at byte 16 of record 0, behind the PalmDOC header. Together they take
    // 248 bytes, and the EXTH block begins right there.
    const std::uint32_t header_len = 232;
    Bytes r0(16 + header_len, '\0');
    r0[12] = char(s.encryption >> 8);
    r0[13] = char(s.encryption);
    r0.replace(16, 4, "MOBI");
    put32(r0, 20, header_len);
    put32(r0, 28, s.encoding);
    put32(r0, 108, s.first_image);
    // Bit 0x40 tells the reader that an EXTH block follows the header.
    put32(r0, 128, s.exth.empty() ? 0 : 0x40);
    if (!s.exth.empty()) {
        Bytes recs;
        // The stored length includes the 8 bytes of type and length, so "Ida Marsh" with its 9
        // bytes is stored as 17. The length of the whole block likewise includes its own 12 bytes.
        for (const auto& e : s.exth)
            recs += be32(e.type) + be32(std::uint32_t(e.data.size() + 8)) + e.data;
        r0 += "EXTH" + be32(std::uint32_t(recs.size() + 12)) + be32(std::uint32_t(s.exth.size())) + recs;
    }
    // Must come after the EXTH block is appended and before the name is, because the current size
    // is then the offset at which the name will start.
    put32(r0, 84, s.bad_name_offset ? 1000000 : std::uint32_t(r0.size()));
    put32(r0, 88, std::uint32_t(s.full_name.size()));
    r0 += s.full_name + std::string(4, '\0');

    std::vector<Bytes> records { r0 };
    records.insert(records.end(), s.extra_records.begin(), s.extra_records.end());
    Bytes out(78, '\0');
    out.replace(60, 8, s.type_creator);
    out[76] = char(records.size() >> 8);
    out[77] = char(records.size());
    // Record data starts after the 78-byte header, 8 bytes for each record and a gap of 2. With
    // three records that is 78 + 24 + 2 = 104.
    std::uint32_t offset = std::uint32_t(78 + 8 * records.size() + 2);
    for (const auto& r : records) {
        out += be32(offset) + be32(0);
        offset += std::uint32_t(r.size());
    }
    out += std::string(2, '\0');
    for (const auto& r : records)
        out += r;
    return out;
}

// The process id in the folder name keeps test processes that run at the same time apart, and
// TearDown removes the folder even after a failed assertion.
class MobiFiles : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("zb-mobi-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const Bytes& b, const std::string& name = "b.azw3")
    {
        auto p = dir / name;
        std::ofstream(p, std::ios::binary).write(b.data(), std::streamsize(b.size()));
        return p;
    }
};

// Only the opening bytes are those of a JPEG, which is enough for the reader to name the type.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpegdata";

TEST_F(MobiFiles, ExthFields)
{
    MobiSpec s;
    // Repeated authors add up, while the repeated subject is kept once. The check digit for
    // 978030640615 is 7, so the identifier ending in 8 is dropped. Record 503 overrides the full
    // name from the header. The cover offset 0 is added to first_image 2, which points to the JPEG
    // in record 2.
    s.exth = { { 100, "Ida Marsh" }, { 100, "Reed, Tom" }, { 101, "First" }, { 101, " Harbour Press " },
        { 103, "<p>One</p><p>Two</p>" }, { 104, "978-0-306-40615-7" }, { 104, "978-0-306-40615-8" },
        { 105, "Sea" }, { 105, "Sea" }, { 106, "2011-04-05T00:00:00" }, { 113, "B00TEST" }, { 524, "en_GB" },
        { 503, "Updated Title" }, { 201, be32(0) + be32(0) }, { 999, "ignored" } };
    s.extra_records = { "text record", kJpeg };
    FileMetadata r = read_mobi_metadata(write(build_mobi(s)));
    EXPECT_FALSE(r.problem);
    EXPECT_FALSE(r.is_protected);
    EXPECT_EQ(r.title, "Updated Title");
    ASSERT_EQ(r.people.size(), 2u);
    EXPECT_EQ(r.people[0].name, "Ida Marsh");
    EXPECT_EQ(r.people[1].name, "Tom Reed");
    EXPECT_EQ(r.publisher, "Harbour Press");
    EXPECT_EQ(r.description, "One\n\nTwo");
    std::vector<MetaIdentifier> ids = { { "isbn", "9780306406157" }, { "asin", "B00TEST" } };
    EXPECT_EQ(r.identifiers, ids);
    EXPECT_EQ(r.tags, std::vector<std::string>({ "Sea" }));
    EXPECT_EQ(r.published, "2011-04-05");
    EXPECT_EQ(r.languages, std::vector<std::string>({ "en-GB" }));
    ASSERT_TRUE(r.cover);
    EXPECT_EQ(r.cover->mime, "image/jpeg");
}

TEST_F(MobiFiles, TitlesEncodingCoverAndProtection)
{
    MobiSpec quoted;
    quoted.encoding = 1252;
    // 0x93 and 0x94 are curly quotes in code page 1252 but are not valid on their own in UTF-8, so
    // the title proves that the declared encoding is used.
    quoted.full_name = "\x93Quoted\x94";
    quoted.encryption = 2;
    quoted.exth = { { 100, "A" } };
    quoted.first_image = 0xFFFFFFFF;
    FileMetadata r = read_mobi_metadata(write(build_mobi(quoted)));
    EXPECT_EQ(r.title, "\u201CQuoted\u201D");
    EXPECT_TRUE(r.is_protected);
    EXPECT_EQ(r.people.size(), 1u);
    EXPECT_FALSE(r.cover);

    MobiSpec far;
    far.bad_name_offset = true;
    // A name offset beyond the record costs the book its title but is not a reason to crash.
    EXPECT_FALSE(read_mobi_metadata(write(build_mobi(far))).title);

    MobiSpec many;
    for (int i = 0; i < 60; ++i)
        many.exth.push_back({ 100, "Author " + std::to_string(i) });
    // The author list stops at 50 entries, although the file holds 60.
    EXPECT_EQ(read_mobi_metadata(write(build_mobi(many))).people.size(), 50u);

    MobiSpec cover5;
    cover5.first_image = 5;
    cover5.exth = { { 201, be32(0) + be32(0) } };
    // Record 5 is the fifth entry here, so offset 0 from first_image 5 must reach the PNG and not
    // one of the filler records.
    cover5.extra_records = { "1", "2", "3", "4", std::string("\x89PNG\r\n\x1a\n", 8) + "png" };
    auto c = read_mobi_metadata(write(build_mobi(cover5))).cover;
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mime, "image/png");

    // A short 201 record clears an earlier offset.
    MobiSpec cleared = cover5;
    cleared.exth.push_back({ 201, "ab" });
    EXPECT_FALSE(read_mobi_metadata(write(build_mobi(cleared))).cover);
}

// Files that can't be parsed must be reported as unreadable and nothing more.
TEST_F(MobiFiles, Unreadable)
{
    MobiSpec palmdoc;
    palmdoc.type_creator = "TEXtREAd";
    Bytes short91 = build_mobi(MobiSpec {});
    // Cut record 0 to 91 bytes: the file ends there.
    std::uint32_t r0 = (std::uint8_t(short91[78]) << 24) | (std::uint8_t(short91[79]) << 16)
        | (std::uint8_t(short91[80]) << 8) | std::uint8_t(short91[81]);
    // Record 0 starts at 88 when there is a single record, so the file is cut to 179 bytes, too
    // short for the header fields the reader needs.
    short91.resize(r0 + 91);
    short91[r0 + 13] = 1; // encrypted, yet unreadable and not protected

    for (const Bytes& bad : { Bytes(50, 'x'), build_mobi(palmdoc), short91 }) {
        FileMetadata r = read_mobi_metadata(write(bad));
        EXPECT_EQ(r.problem, ReadProblem::unreadable);
        EXPECT_FALSE(r.is_protected);
    }

    // Through the general entry point a failed read still gets a title, taken from the file name.
    auto via_entry = read_book_metadata(write(Bytes(10, 'x'), "Marsh - Tide.mobi"), "Marsh - Tide.mobi");
    EXPECT_EQ(via_entry.problem, ReadProblem::unreadable);
    EXPECT_EQ(via_entry.title, "Tide");
}

} // namespace
