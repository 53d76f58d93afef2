/*
 * Checks that an EventCounter hands out 1, 2, 3 and so on without gaps or repeats. One test sends
 * numbered events into a FakeApp and reads back the recorded payloads, the other calls next from
 * eight threads at once.
 */
#include "app/events/EventCounter.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "app/events/tests/FakeApp.h"

using namespace app::events;
using app::events::testing::FakeApp;

TEST(EventCounter, SendersNumberFromOne)
{
    FakeApp app;
    EventCounter invalidations;
    // A counter of its own: the book change gets seq 1 although it is sent between generations 1
    // and 2.
    EventCounter book_changes;
    emit_library_invalidated(app, invalidations);
    emit_zerez_changed(app, book_changes, { { 4, 9, BookChangeKind::Added } });
    emit_library_invalidated(app, invalidations);
    std::vector<std::string> got;
    for (const auto& e : app.emits)
        if (e.label == "main")
            got.push_back(e.event + " " + platform::json_write(e.payload));
    EXPECT_EQ(got,
        (std::vector<std::string> { R"(library-invalidated {"generation":1})",
            R"(zerez-changed {"changes":[{"id":4,"kind":"added","revision":9}],"seq":1})",
            R"(library-invalidated {"generation":2})" }));
}

TEST(EventCounter, ConcurrentSendersNeverShareANumber)
{
    EventCounter counter;
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    // Sized before the threads start, so each thread appends to its own inner vector and shares
    // nothing but the counter.
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(counter.next());
        });
    for (auto& th : threads)
        th.join();
    std::vector<std::uint64_t> all;
    for (const auto& s : seen)
        all.insert(all.end(), s.begin(), s.end());
    // Sorted, the 16000 numbers must equal index plus one; a repeat or a gap would shift a value
    // and break the match.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t { kThreads * kEach });
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], i + 1);
}
