/*
 * Runs the statistics and picture commands through a router against a small library, with a fake
 * save dialog in place of the real one. Answers come back as text that starts with "ok:" or
 * "err:", and many checks compare that text exactly. The file name rules are tested directly,
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/zerez/annotations/SaveFile.h"
#include "app/zerez/commands/tests/Fakes.h"
#include "app/zerez/stats/StatsCommands.h"
#include "library/Sql.h"

using namespace app::zerez::commands::testing;
using namespace app::zerez::stats;
using platform::Json;
namespace fs = std::filesystem;
namespace sql = library::sql;

namespace {

// A 2x2 grey picture, as the front end would hand it over.
std::vector<uint8_t> tiny_png()
{
    std::vector<uint8_t> out;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_GRAY;
    const uint8_t pixels[4] = { 0, 80, 160, 255 };
    png_alloc_size_t size = 0;
    // libpng is called twice: with no buffer it only reports the size needed, and the second call
    // writes the picture. The size is then set again to the bytes actually written. A row stride
    // of 0 means tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
    out.resize(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr));
    out.resize(size);
    return out;
}

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fake dialog returns answer and records the name it was offered in proposed. It reads answer
// when it is called, so a test may change it between calls; while it is unset the dialog counts as
// cancelled.
class StatsCommands : public ::testing::Test, public LibraryCommands {
protected:
    std::optional<std::string> answer;
    std::string proposed;

    void SetUp() override
    {
        // Book A is finished in May 2024 and book B is still being read with no finish date. The
        // counts in the statistics test follow from these two rows.
        open([](library::LibraryHandle& h) {
            const int64_t a = library::test::insert_book(h.writer, "A");
            const int64_t b = library::test::insert_book(h.writer, "B");
            EXPECT_TRUE(sql::execute(h.writer,
                "INSERT INTO reading_state(book_id, status, updated_at, finished_at) VALUES (?1, 'finished', ?2, ?2), (?3, 'reading', ?2, NULL)", a,
                std::string("2024-05-01T12:00:00.000Z"), b)
                            .ok());
        });
        auto state = std::make_shared<app::zerez::annotations::SaveDialogState>();
        state->ask = [this](std::string_view, const platform::desktop::SaveDialogRequest& r)
            -> platform::Result<std::optional<std::string>, std::string> {
            proposed = r.proposed_name;
            return answer;
        };
        app->states().manage(state);
        app::zerez::register_zerez_notes_commands(router);
    }
};

} // namespace

TEST_F(StatsCommands, ReadingStats)
{
    // substr(3) removes the "ok:" in front of the JSON.
    auto all = Json::parse(call("zerez_reading_stats", Json::object()).substr(3));
    EXPECT_EQ(all["summary"]["totalZerez"], 2);
    EXPECT_EQ(all["summary"]["readingCount"], 1);
    EXPECT_EQ(all["finished"].size(), 1u);
    auto year = Json::parse(call("zerez_reading_stats", { { "year", 2023 }, { "kind", "book" } }).substr(3));
    EXPECT_EQ(year["finished"].size(), 0u);
    EXPECT_EQ(year["years"], all["years"]) << "years do not depend on the chosen one";
    // A null year is treated like a missing one. The library holds no comics, so the total is
    // zero.
    auto comics = Json::parse(call("zerez_reading_stats", { { "year", nullptr }, { "kind", "comic" } }).substr(3));
    EXPECT_EQ(comics["summary"]["totalZerez"], 0);

    // The first two years lie just outside 1970 to 9999 and get the structured error. The other
    // cases fail while arguments are parsed and get a plain string. 4294967296 is two to the power
    // of 32, which would become 0 if it were cut to 32 bits and not refused.
    const std::pair<Json, std::string> refusals[] = {
        { Json { { "year", 1969 } }, R"(err:{"code":"invalid_request","message":"year out of range"})" },
        { Json { { "year", 10000 } }, R"(err:{"code":"invalid_request","message":"year out of range"})" },
        { Json { { "year", 2024.5 } }, "err:\"invalid args `year` for command `zerez_reading_stats`: expected i32\"" },
        { Json { { "year", 4294967296LL } }, "err:\"invalid args `year` for command `zerez_reading_stats`: expected i32\"" },
        { Json { { "kind", "' OR 1 --" } }, "err:\"invalid args `kind` for command `zerez_reading_stats`: unknown variant `' OR 1 --`, expected `book` or `comic`\"" },
    };
    for (const auto& [args, want] : refusals)
        EXPECT_EQ(call("zerez_reading_stats", args), want) << args.dump();
    EXPECT_EQ(call("zerez_reading_stats", { { "year", 1970 } }).substr(0, 3), "ok:");
    EXPECT_EQ(call("zerez_reading_stats", { { "year", 9999 } }).substr(0, 3), "ok:");
    EXPECT_EQ(call("zerez_reading_stats", Json::object(), "settings"), R"(err:{"code":"invalid_request","message":"main window only"})");
}

TEST_F(StatsCommands, SavingThePicture)
{
    const std::vector<uint8_t> png = tiny_png();
    const fs::path target = dir / "saved" / "year.png";
    fs::create_directories(target.parent_path());

    // Cancelled: null and nothing written.
    EXPECT_EQ(call("zerez_save_unwrapped_png", { { "pngBytes", png }, { "suggestedName", "Unwrapped 2024.png" } }), "ok:null");
    EXPECT_EQ(proposed, "Unwrapped2024.png");
    EXPECT_TRUE(fs::is_empty(target.parent_path()));

    answer = target.string();
    // "con.png" names a Windows device, so the dialog is offered the default name. The answer
    // still says "year.png", because it is taken from the chosen path and not from the suggestion.
    EXPECT_EQ(call("zerez_save_unwrapped_png", { { "pngBytes", png }, { "suggestedName", "con.png" } }),
        R"(ok:{"fileName":"year.png","path":")" + target.string() + "\"}");
    EXPECT_EQ(proposed, "zolva-books-unwrapped.png") << "a bad name is no failure";
    const std::string written = read_all(target);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), png);

    // The eight signature bytes alone are the shortest payload accepted; seven are refused.
    const std::vector<uint8_t> signature(png.begin(), png.begin() + 8);
    EXPECT_EQ(call("zerez_save_unwrapped_png", { { "pngBytes", signature }, { "suggestedName", "x.png" } }).substr(0, 3), "ok:");
    const std::string bad = R"(err:{"code":"invalid_request","message":"invalid png payload"})";
    EXPECT_EQ(call("zerez_save_unwrapped_png", { { "pngBytes", std::vector<uint8_t>(png.begin(), png.begin() + 7) }, { "suggestedName", "x.png" } }), bad);
    const std::vector<uint8_t> jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0 };
    EXPECT_EQ(call("zerez_save_unwrapped_png", { { "pngBytes", jpeg }, { "suggestedName", "x.png" } }), bad);
    // The signature is right and the length is one byte over the limit, so only the size can cause
    // the refusal. The JPEG bytes above do the reverse: long enough, with the wrong signature.
    std::vector<uint8_t> huge(MAX_PNG_BYTES + 1, 0);
    std::copy(signature.begin(), signature.end(), huge.begin());
    EXPECT_EQ(call("zerez_save_unwrapped_png", { { "pngBytes", huge }, { "suggestedName", "x.png" } }), bad);
    // 256 is no byte, so this fails as an argument, before the payload check, and has the plain
    // string form.
    EXPECT_TRUE(call("zerez_save_unwrapped_png", { { "pngBytes", Json::array({ 137, 256 }) }, { "suggestedName", "x.png" } })
                    .starts_with("err:\"invalid args `pngBytes` for command `zerez_save_unwrapped_png`"));
}

TEST(UnwrappedPng, FileNames)
{
    // Some results come from the order of the steps. ".png" loses its leading dot and is then too
    // short, while "stem..png" is refused for its double dot before any trailing dot could be
    // trimmed. The letters outside ASCII vanish byte by byte, and 200 letters are cut to 116.
    const std::string d(DEFAULT_PNG_NAME);
    const std::pair<std::string, std::string> cases[] = {
        { "Unwrapped 2024.png", "Unwrapped2024.png" },
        { "Report.PNG", "Report.png" },
        { "photo.jpg", d },
        { "notes", d },
        { ".png", d },
        { ".hidden.png", "hidden.png" },
        { "a..b.png", d },
        { "con.png", d },
        { "CON.backup.png", d },
        { "lpt9.png", d },
        { "Aux.png", d },
        { "COM0.png", "COM0.png" },
        { "LPT10.png", "LPT10.png" },
        { "console.png", "console.png" },
        { "L\xc3\xa4s\xc3\xa5r.png", "Lsr.png" },
        { std::string(200, 'a') + ".png", std::string(116, 'a') + ".png" },
        { "stem..png", d },
        { std::string(115, 'a') + "..png", d },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unwrapped_png_file_name(in), out) << in;
}
