/*
 * Checks when a stored reading state is worth sending to a sync service and what is sent. The call
 * under test takes the stored state, what the service already has, the id of that service and the
 * current time, and returns nothing when there is no reason to send. The first test is a table of
 * yes and no cases, and the second looks at the values in the state that goes out. Time is passed
 * in as a fixed value, so no result depends on the day the tests run.
 */
#include "library/SyncReading.h"

#include <gtest/gtest.h>

#include "library/Timestamp.h"

using namespace library;

namespace {

using S = ReadingStatus;
using Opt = std::optional<std::string>;

// The cases need the order T1, T2, NOW, FUTURE: FUTURE lies two days after NOW, which is midnight
// UTC on 1 June 2024.
const std::string T1 = "2024-05-01T10:00:00.000Z";
const std::string T2 = "2024-05-02T10:00:00.000Z";
const std::string FUTURE = "2024-06-03T00:00:00.000Z";
const uint64_t NOW = unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400);

ReadingState stored(S s, std::optional<double> p, Opt read, Opt finished = {}, ReadingOrigin origin = {})
{
    ReadingState r;
    r.status = s;
    r.progress = p;
    r.read_at = read;
    r.finished_at = finished;
    r.origin = origin;
    return r;
}

// Wrapped in an optional so that a case can hold either this or nullopt for a book the service
// does not know.
std::optional<ReadingUpdate> remote(S s, std::optional<double> p, Opt read)
{
    return ReadingUpdate { 1, s, p, read, {}, {} };
}

} // namespace

TEST(SyncReading, WhatIsSent)
{
    const ReadingOrigin self { ReadingOrigin::service, "svc", "Sync" };
    const ReadingOrigin other { ReadingOrigin::service, "other", "Other" };
    struct Case {
        const char* name;
        ReadingState state;
        std::optional<ReadingUpdate> remote;
        bool sent;
    };
    // Neighbouring rows mark the limits. Progress of 0.005 is too little to send and 0.01 is
    // enough; against a remote 0.50, 0.505 is held back and 0.52 goes out, but only if the local
    // read time is later. An origin blocks sending only when both its kind and its id match the
    // service, so a device that also has the id svc does not count.
    const Case cases[] = {
        { "unread", stored(S::unread, {}, T1), std::nullopt, false },
        { "set aside", stored(S::set_aside, 0.5, T1), std::nullopt, false },
        { "barely opened", stored(S::reading, 0.005, T1), std::nullopt, false },
        { "one point", stored(S::reading, 0.01, T1), std::nullopt, true },
        { "no read time, nothing remote", stored(S::reading, 0.3, {}), std::nullopt, true },
        { "future read time, remote known", stored(S::reading, 0.6, FUTURE), remote(S::reading, 0.1, T1), false },
        { "came from this service", stored(S::reading, 0.5, T1, {}, self), std::nullopt, false },
        { "came from this service, remote unread", stored(S::reading, 0.5, T1, {}, self), remote(S::unread, {}, T1), false },
        { "came from another service", stored(S::reading, 0.5, T1, {}, other), std::nullopt, true },
        { "came from a device", stored(S::reading, 0.5, T1, {}, { ReadingOrigin::device, "svc", "K" }), std::nullopt, true },
        { "under a point more", stored(S::reading, 0.505, T2), remote(S::reading, 0.50, T1), false },
        { "two points more", stored(S::reading, 0.52, T2), remote(S::reading, 0.50, T1), true },
        { "more but older", stored(S::reading, 0.60, T1), remote(S::reading, 0.50, T2), false },
        { "remote without progress", stored(S::reading, 0.60, T2), remote(S::reading, {}, T1), false },
        { "remote finished", stored(S::reading, 0.90, T2), remote(S::finished, {}, T1), false },
        { "finished, remote reading, later", stored(S::finished, 0.4, T2, T2), remote(S::reading, 0.3, T1), true },
        { "finished, remote reading, earlier", stored(S::finished, 0.4, T1, T1), remote(S::reading, 0.3, T2), false },
        { "finished on both", stored(S::finished, 1.0, T2, T2), remote(S::finished, {}, T1), false },
        { "remote time unusable", stored(S::reading, 0.6, T1), remote(S::reading, 0.5, "soon"), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(prepare_sync_reading_state(c.state, c.remote, std::string("svc"), NOW).has_value(), c.sent) << c.name;
}

TEST(SyncReading, Shape)
{
    auto finished = prepare_sync_reading_state(stored(S::finished, 0.4, T2, T1), std::nullopt, std::nullopt, NOW);
    ASSERT_TRUE(finished);
    // A finished book goes out with full progress, whatever was stored: 0.4 becomes 1.0.
    EXPECT_EQ(*finished, (SyncReadingState { S::finished, 1.0, T2, T1 }));
    auto future = prepare_sync_reading_state(stored(S::reading, 0.5, FUTURE, T1), std::nullopt, std::nullopt, NOW);
    ASSERT_TRUE(future);
    // A read time after NOW is dropped while the progress still goes out, and the finish time is
    // dropped because the status is not finished.
    EXPECT_EQ(*future, (SyncReadingState { S::reading, 0.5, std::nullopt, std::nullopt }));
    auto clamped = prepare_sync_reading_state(stored(S::reading, 3.0, T1), std::nullopt, std::nullopt, NOW);
    EXPECT_EQ(clamped->progress, std::optional<double>(1.0));
}
