/*
 * Checks thread names, stack sizes and priorities by asking the system from inside the spawned
 * threads. Each lambda writes to locals of the test, which are read only after join, so no lock is
 * needed.
 */
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace platform;

TEST(Thread, NamesAreShortenedNeverRefused)
{
    // Linux allows 16 bytes for a thread name including the ending zero, which leaves 15: the
    // 21-byte name below loses "accept".
    EXPECT_EQ(thread_name_fit("app-updates"), "app-updates");
    EXPECT_EQ(thread_name_fit("zolvabooks-mcp-accept"), "zolvabooks-mcp-");
    // A two-byte character straddling the 15th byte is dropped whole.
    EXPECT_EQ(thread_name_fit("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");

    std::string seen;
    auto t = Thread::spawn("zolvabooks-mcp-accept", kBackgroundStack, [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        seen = buf;
    });
    ASSERT_TRUE(t.ok());
    t->join();
    EXPECT_EQ(seen, "zolvabooks-mcp-");
}

TEST(Thread, StackSizeIsHonoured)
{
    std::size_t size = 0;
    auto t = Thread::spawn("big-stack", 8 * 1024 * 1024, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(t.ok());
    t->join();
    // At least, not exactly, since the system may give more than was asked for.
    EXPECT_GE(size, 8u * 1024 * 1024);
}

TEST(Thread, LoweredPriorityStaysWithTheThread)
{
    // On Linux, PRIO_PROCESS with a thread id reads the nice value of that one thread.
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int inside = before, twice = before;
    auto t = Thread::spawn("lowered", kBackgroundStack, [&] {
        lower_current_thread_priority();
        inside = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        lower_current_thread_priority();
        twice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    ASSERT_TRUE(t.ok());
    t->join();
    // Each call adds 10, and 19 is the ceiling: starting from 0, the first gives 10 and the second
    // 19 rather than 20.
    EXPECT_EQ(inside, std::min(19, before + 10));
    EXPECT_EQ(twice, std::min(19, before + 20)) << "never past the lowest priority";
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before) << "the calling thread keeps its own";
}
