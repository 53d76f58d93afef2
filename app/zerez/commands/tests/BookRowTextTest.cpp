/*
 * Builds book rows in memory and sends each set through two writers, the direct text writer and
 * the JSON tree, then compares the two texts. No expected text is spelled out, so a change made
 * alike in both writers passes here. The cases start from a minimal row and widen it with
 * extremes, broken text and unusual numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/zerez/commands/AnswerText.h"
#include "app/zerez/commands/BookRowJson.h"
#include "platform/Json.h"

using namespace app::zerez::commands;

namespace {

std::string written(const std::vector<library::BookRow>& rows)
{
    AnswerText w;
    write_book_rows_text(w, rows);
    return w.out;
}

// Fields not set here keep their defaults, so a bare row also checks how unset values are written.
library::BookRow bare(int64_t id)
{
    library::BookRow r;
    r.id = id;
    r.title = "Plain";
    r.added_at = "2024-01-01T00:00:00.000Z";
    return r;
}

} // namespace

// The window's rows go out as text written field by field; the window reads
// them as the tree writes them, so every field and form must match byte for byte.
TEST(BookRowText, MatchesTheTreeByteForByte)
{
    auto full = bare(7);
    full.revision = 12;
    // The space after \x01 ends the hex escape; a hex digit there would be taken into it.
    full.title = "Quote \" backslash \\ tab \t line\nend \x01 é 日本";
    full.authors = { "Ann Author", "Zoë \"Z\" Writer" };
    full.series = library::BookRowSeries { 3, "The Saga", 2.5 };
    full.formats = { "epub", "pdf" };
    full.present_formats = { "epub" };
    full.size = std::numeric_limits<int64_t>::max();
    full.favourite = true;
    full.rating = 10;
    full.status = library::ReadingStatus::set_aside;
    full.progress = 0.333333333333;
    full.last_read_at = "2024-05-01T10:00:00.000Z";
    full.cover = "c0ffee";
    full.cover_crop = false;
    full.languages = { "en", "fr" };
    full.trashed_at = "2024-06-01T00:00:00.000Z";
    full.kind = library::BookKind::comic;
    full.comic_rtl = true;
    full.comic_pages = 0;
    full.path = "Author/Title/book.epub";

    auto broken = bare(std::numeric_limits<int64_t>::min());
    // \xC3 opens a two-byte character but a space follows it, and \xFF occurs nowhere in UTF-8.
    broken.title = std::string("cut \xC3 here \xFF and \xED\xA0\x80 surrogate");
    // A three-byte character cut after two bytes, with the end of the string where the third
    // should be.
    broken.authors = { std::string("\xE2\x82") };

    auto numbers = bare(2);
    numbers.series = library::BookRowSeries { 4, "Whole", 2.0 };
    // JSON has no literal for NaN or infinity, so both writers must settle on the same substitute.
    numbers.progress = std::numeric_limits<double>::quiet_NaN();
    // Zero and false count as false in a condition, so this row catches a writer that tests the
    // value instead of its presence.
    numbers.rating = 0;
    numbers.comic_rtl = false;
    auto tiny = bare(3);
    tiny.series = library::BookRowSeries { 5, "Small", 1e-7 };
    tiny.progress = std::numeric_limits<double>::infinity();
    auto unnumbered = bare(4);
    unnumbered.series = library::BookRowSeries { 6, "", std::nullopt };
    unnumbered.progress = 1.0;

    const std::vector<std::pair<const char*, std::vector<library::BookRow>>> cases = {
        { "no rows", {} },
        { "bare row", { bare(1) } },
        { "every field", { full } },
        { "bytes that are not UTF-8", { broken } },
        { "whole, non-finite and tiny numbers", { numbers, tiny, unnumbered } },
        { "several rows", { full, bare(1), numbers } },
    };
    for (const auto& [name, rows] : cases)
        EXPECT_EQ(written(rows), platform::json_write(write_book_rows(rows))) << name;
}
