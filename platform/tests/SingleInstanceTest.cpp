/*
 * Tests that a second start passes its arguments and working folder to the running first one, and
 * that the role is free again once the first has ended. A forked child plays the first process,
 * and two pipes tie the steps together. A last test checks the encoded message by itself.
 */
#include "platform/SingleInstance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace platform;

TEST(SingleInstance, SecondProcessHandsOverToTheFirst)
{
    auto folder = std::filesystem::temp_directory_path() / ("zb-si-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // ready tells the parent that the child is primary; got carries back the message the child
    // received.
    int ready[2], got[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(got), 0);

    pid_t child = ::fork();
    // The child's exit status tells the outcome: 0 after a hand-over, 3 if it did not become
    // primary, 4 if nothing came within 20 seconds. It uses _exit so that the exit handlers
    // inherited from the test program don't run twice.
    if (child == 0) {
        auto r = SingleInstance::acquire(folder, "t", {}, [&](HandOver h) {
            std::string line = encode_hand_over(h);
            (void)!::write(got[1], line.data(), line.size());
            ::_exit(0);
        });
        if (!r.ok() || r->first != SingleInstance::Role::Primary)
            ::_exit(3);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::sleep(20);
        ::_exit(4);
    }
    char c;
    // Without this wait the parent could acquire first and become the primary itself.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    // The space in the book's path shows that arguments are not split or joined on the way.
    HandOver mine { { "/usr/bin/zolvabooks", "/books/a b.epub" }, "/home/u" };
    auto second = SingleInstance::acquire(folder, "t", mine, [](HandOver) {});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->first, SingleInstance::Role::HandedOver);

    char buf[4096];
    ssize_t n = ::read(got[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    auto decoded = decode_hand_over(std::string_view(buf, static_cast<std::size_t>(n)));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->args, mine.args);
    EXPECT_EQ(decoded->cwd, mine.cwd);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // With the first process gone, the next start is the primary again.
    auto third = SingleInstance::acquire(folder, "t", mine, [](HandOver) {});
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->first, SingleInstance::Role::Primary);
    // Gives up the primary role before its folder is deleted.
    third->second.reset();
    std::filesystem::remove_all(folder);
}

TEST(SingleInstance, HandOverWireFormIsChecked)
{
    // Refused are a non-string argument, a repeated key and text that isn't JSON; empty fields are
    // accepted.
    EXPECT_FALSE(decode_hand_over(R"({"args":[1],"cwd":"/"})").ok());
    EXPECT_FALSE(decode_hand_over(R"({"args":[],"cwd":"/","cwd":"/x"})").ok());
    EXPECT_FALSE(decode_hand_over("not json").ok());
    EXPECT_TRUE(decode_hand_over(R"({"args":[],"cwd":""})").ok());
}
