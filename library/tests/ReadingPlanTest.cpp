/*
 * Checks how a reading report is weighed against what is stored for a book: plan_reading_update
 * takes the state, the report, its origin and the current time, and answers unchanged, apply or
 * conflict together with the state to write. Further tests cover group_reading_updates, which cuts
 * a list down to one report per book, and book_is_live, the one part here that needs a database.
 */
#include "library/ReadingPlan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ReadingFixture.h"
#include "library/BookRows.h"
#include "library/Timestamp.h"

using namespace library;
using namespace library::test;

namespace {

const std::string T1 = "2024-05-01T10:00:00.000Z";
const std::string T2 = "2024-05-02T10:00:00.000Z";
// Midnight UTC on 2024-06-01, so the latest read time still accepted is 2024-06-02T00:00:00.000Z.
// Passing it in keeps that limit the same whenever the tests run.
const uint64_t NOW = unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400);
const ReadingOrigin DEVICE { ReadingOrigin::device, "kobo-1", "Kobo Libra" };

using S = ReadingStatus;
using K = ReadingPlan::Kind;
using Opt = std::optional<std::string>;

ReadingState state(S s, std::optional<double> p, Opt read = {}, Opt started = {}, Opt finished = {})
{
    ReadingState r;
    r.status = s;
    r.progress = p;
    r.read_at = read;
    r.last_opened_at = read;
    r.started_at = started;
    r.finished_at = finished;
    return r;
}

ReadingUpdate report(S s, std::optional<double> p, Opt read = {}, Opt started = {}, Opt finished = {})
{
    return ReadingUpdate { 1, s, p, read, started, finished };
}

// What the planned state must hold; fields left empty are not checked.
struct Expect {
    std::optional<S> status;
    std::optional<double> progress;
    // Two levels of optional: an empty outer value skips the check, while Opt {} demands that the
    // time is absent. A plain {} in the table therefore lets any start time pass.
    std::optional<Opt> read_at, started_at, finished_at;
};

struct PlanCase {
    const char* name;
    std::optional<ReadingState> current;
    ReadingUpdate report;
    K kind;
    Expect want;
};

} // namespace

// Thresholds the cases pin down: with no state, reading at 0.005 changes nothing and 0.01 applies.
// From a stored 0.50, a newer 0.505 is too little, 0.52 applies and 0.45 is a conflict. Resuming a
// book set aside tolerates a small step back: 0.495 applies, 0.48 is a conflict.
TEST(ReadingPlan, DecisionTable)
{
    const double nan = std::nan("");
    // A report older than the stored read time can still add facts. With T2 stored, a finish at T1
    // sets finished but keeps 0.50 and T2; a reading report at T1 fills a missing start and its
    // 0.9 is ignored. A start goes into a finished state if it lies before the finish: February
    // into a March finish applies, April does not. Reading a finished book again is a conflict
    // whose state drops the old start and finish.
    const PlanCase cases[] = {
        { "unread report, no state", std::nullopt, report(S::unread, 0.5, T2), K::unchanged, {} },
        { "unread report, reading state", state(S::reading, 0.5, T1), report(S::unread, 0.9, T2), K::unchanged, {} },
        { "no state, reading without read time", std::nullopt, report(S::reading, 0.4, {}, T1), K::apply,
            { S::reading, 0.4, Opt {}, Opt(T1), Opt {} } },
        { "barely opened", std::nullopt, report(S::reading, 0.005, T2), K::unchanged, {} },
        { "one point is reading", std::nullopt, report(S::reading, 0.01, T2), K::apply, { S::reading, 0.01 } },
        { "set aside keeps a small progress", std::nullopt, report(S::set_aside, 0.005, T2), K::apply, { S::set_aside, 0.005 } },
        { "finished means all of it", std::nullopt, report(S::finished, 0.3, T2), K::apply,
            { S::finished, 1.0, Opt(T2), {}, Opt(T2) } },
        { "progress out of range is clamped", std::nullopt, report(S::reading, 7.0, T2), K::apply, { S::reading, 1.0 } },
        { "progress not a number is none", std::nullopt, report(S::set_aside, nan, T2), K::apply, { S::set_aside } },
        { "read time beyond a day ahead is dropped", state(S::reading, 0.5, T1), report(S::reading, 0.6, "2024-06-02T00:00:01.000Z"),
            K::unchanged, {} },
        { "read time exactly a day ahead counts", state(S::reading, 0.5, T1), report(S::reading, 0.6, "2024-06-02T00:00:00.000Z"),
            K::apply, { S::reading, 0.6, Opt("2024-06-02T00:00:00.000Z") } },
        { "bare date is no read time", state(S::reading, 0.5, T1), report(S::reading, 0.6, "2024-05-03"), K::unchanged, {} },
        { "less than a point more", state(S::reading, 0.50, T1), report(S::reading, 0.505, T2), K::unchanged, {} },
        { "two points more", state(S::reading, 0.50, T1), report(S::reading, 0.52, T2), K::apply, { S::reading, 0.52, Opt(T2) } },
        { "progress back", state(S::reading, 0.50, T1), report(S::reading, 0.45, T2), K::conflict, { S::reading, 0.45 } },
        { "set aside resumed within margin", state(S::set_aside, 0.50, T1), report(S::reading, 0.495, T2), K::apply, { S::reading } },
        { "set aside resumed further back", state(S::set_aside, 0.50, T1), report(S::reading, 0.48, T2), K::conflict, { S::reading } },
        { "reading set aside", state(S::reading, 0.2, T1), report(S::set_aside, 0.9, T2), K::conflict, { S::set_aside } },
        { "reading finished", state(S::reading, 0.2, T1, T1), report(S::finished, {}, T2, {}, "2024-05-02T09:00:00.000Z"), K::apply,
            { S::finished, 1.0, Opt(T2), Opt(T1), Opt("2024-05-02T09:00:00.000Z") } },
        { "finished read again", state(S::finished, 1.0, T1, "2024-04-01T00:00:00.000Z", T1),
            report(S::reading, 0.1, T2, "2024-05-02T08:00:00.000Z"), K::conflict,
            { S::reading, 0.1, Opt(T2), Opt("2024-05-02T08:00:00.000Z"), Opt {} } },
        { "finished read again without start", state(S::finished, 1.0, T1, "2024-04-01T00:00:00.000Z", T1), report(S::reading, 0.1, T2),
            K::conflict, { S::reading, {}, {}, Opt {}, Opt {} } },
        { "older finished report finishes", state(S::reading, 0.50, T2), report(S::finished, {}, T1), K::apply,
            { S::finished, 0.50, Opt(T2), {}, Opt(T1) } },
        { "older report on unread state", state(S::unread, {}, T2), report(S::reading, 0.3, T1), K::apply,
            { S::reading, 0.3, Opt(T2) } },
        { "older reading report fills start", state(S::reading, 0.5, T2), report(S::reading, 0.9, T1, T1), K::apply,
            { S::reading, 0.5, Opt(T2), Opt(T1) } },
        { "older reading report, start known", state(S::reading, 0.5, T2, T1), report(S::reading, 0.9, T1, T1), K::unchanged, {} },
        { "finished again fills start", state(S::finished, 1.0, T1, {}, T1), report(S::finished, {}, T2, T1), K::apply,
            { S::finished, 1.0, Opt(T1), Opt(T1), Opt(T1) } },
        { "start before finish fills", state(S::finished, 1.0, "2024-03-01T00:00:00.000Z", {}, "2024-03-01T00:00:00.000Z"),
            report(S::reading, 0.2, "2024-02-15T00:00:00.000Z", "2024-02-01T00:00:00.000Z"), K::apply,
            { S::finished, 1.0, {}, Opt("2024-02-01T00:00:00.000Z"), Opt("2024-03-01T00:00:00.000Z") } },
        { "start after finish does not", state(S::finished, 1.0, "2024-03-01T00:00:00.000Z", {}, "2024-03-01T00:00:00.000Z"),
            report(S::reading, 0.2, "2024-02-15T00:00:00.000Z", "2024-04-01T00:00:00.000Z"), K::unchanged, {} },
    };
    for (const auto& c : cases) {
        ReadingPlan p = plan_reading_update(c.current, c.report, DEVICE, NOW);
        // A wrong kind ends the test here, so later cases do not run; the field checks below carry
        // on after a failure.
        ASSERT_EQ(p.kind, c.kind) << c.name;
        if (c.want.status)
            EXPECT_EQ(p.state.status, *c.want.status) << c.name;
        if (c.want.progress)
            EXPECT_DOUBLE_EQ(p.state.progress.value_or(-1), *c.want.progress) << c.name;
        if (c.want.read_at)
            EXPECT_EQ(p.state.read_at, *c.want.read_at) << c.name;
        if (c.want.started_at)
            EXPECT_EQ(p.state.started_at, *c.want.started_at) << c.name;
        if (c.want.finished_at)
            EXPECT_EQ(p.state.finished_at, *c.want.finished_at) << c.name;
    }
}

TEST(ReadingPlan, StateTakenFromReport)
{
    ReadingState cur = state(S::reading, 0.3, T1, T1);
    // Set after T2, the read time of the report, so keeping the later of the two gives the stored
    // value and not the reported one.
    cur.last_opened_at = "2024-05-03T00:00:00.000Z";
    cur.origin = { ReadingOrigin::service, "svc", "Service" };
    // Both texts carry characters that must not reach the stored origin: outer spaces, a
    // three-byte UTF-8 character and a control byte.
    ReadingOrigin origin { ReadingOrigin::device, " kobo\xE2\x80\x8B ", "Kobo\x01" };
    auto p = plan_reading_update(cur, report(S::reading, {}, T2), origin, NOW);
    // No progress in the report: the state keeps what it had, but the report is newer and
    // the delta counts zero, so only a start could be filled; none is given.
    EXPECT_EQ(p.kind, K::unchanged);

    // Going from reading to set aside is a conflict, yet the plan still holds the complete state
    // to write. Progress and start come from the stored state, since the report has neither.
    p = plan_reading_update(cur, report(S::set_aside, {}, T2), origin, NOW);
    ASSERT_EQ(p.kind, K::conflict);
    EXPECT_DOUBLE_EQ(*p.state.progress, 0.3);
    EXPECT_EQ(p.state.last_opened_at, Opt("2024-05-03T00:00:00.000Z")); // later of the two
    EXPECT_EQ(p.state.origin, (ReadingOrigin { ReadingOrigin::device, "kobo", "Kobo" }));
    EXPECT_EQ(p.state.started_at, Opt(T1));

    // A future start time is dropped like any other time.
    auto fresh = plan_reading_update(std::nullopt, report(S::reading, 0.5, {}, "2030-01-01T00:00:00.000Z"), origin, NOW);
    EXPECT_FALSE(fresh.state.started_at);
    EXPECT_FALSE(fresh.state.last_opened_at);
}

TEST(ReadingPlan, GroupingKeepsTheLatestReport)
{
    // Four books with two reports each. Progress decides none of the pairs: book 5 keeps 0.1 with
    // a read time over 0.9 without one.
    std::vector<ReadingUpdate> reports {
        { 7, S::reading, 0.4, T1, {}, {} },
        { 3, S::reading, 0.7, T2, {}, {} },
        { 7, S::reading, 0.6, T2, {}, {} },
        { 3, S::finished, {}, T2, {}, {} },
        { 9, S::reading, 0.5, {}, {}, {} },
        { 9, S::reading, 0.5, {}, {}, {} },
        { 5, S::reading, 0.9, {}, {}, {} },
        { 5, S::reading, 0.1, T1, {}, {} },
    };
    auto kept = group_reading_updates(reports);
    ASSERT_EQ(kept.size(), 4u);
    // Results follow the first appearance of each book, here 7, 3, 9, 5, and point into reports,
    // which must stay alive and unchanged meanwhile. Comparing addresses tells the two identical
    // reports of book 9 apart.
    EXPECT_EQ(kept[0], &reports[2]); // later read time
    EXPECT_EQ(kept[1], &reports[3]); // equal read time, finished ranks higher
    EXPECT_EQ(kept[2], &reports[4]); // equal in all keys: the first stays
    EXPECT_EQ(kept[3], &reports[7]); // any read time beats none
}

TEST(ReadingPlan, Liveness)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t live = insert_book(h.writer, "Live");
    int64_t trashed = insert_book(h.writer, "Gone");
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = ?1 WHERE id = ?2", T1, trashed));
    auto a = must(book_is_live(h.writer, live));
    EXPECT_TRUE(a.live);
    EXPECT_FALSE(a.state);
    EXPECT_FALSE(must(book_is_live(h.writer, trashed)).live);
    // An unknown id is an ordinary answer of not live, not an error, or must would throw here.
    EXPECT_FALSE(must(book_is_live(h.writer, 999)).live);
    must(write_reading_state(h.writer, live, state(S::reading, 0.5, T1), false));
    // The same call hands back the stored state, empty above because none had been written.
    auto b = must(book_is_live(h.writer, live));
    ASSERT_TRUE(b.state);
    EXPECT_EQ(b.state->status, S::reading);
}
