/*
 * Checks that a StateRegistry keeps one shared object for each type. The try forms report an
 * absent or duplicate type through their result, while the plain forms end the process.
 */
#include "app/ipc/StateRegistry.h"

#include <gtest/gtest.h>

namespace zb_test {
struct LibraryState {
    int books = 0;
};
struct Unregistered { };
} // namespace zb_test

using app::ipc::StateRegistry;

TEST(StateRegistry, LookUpByTypeAndTryForms)
{
    StateRegistry r;
    EXPECT_EQ(r.try_state<zb_test::LibraryState>(), nullptr);
    r.manage(std::make_shared<zb_test::LibraryState>(zb_test::LibraryState { 3 }));
    EXPECT_EQ(r.state<zb_test::LibraryState>().books, 3);
    // The try form keeps the first value.
    EXPECT_FALSE(r.try_manage(std::make_shared<zb_test::LibraryState>(zb_test::LibraryState { 9 })));
    EXPECT_EQ(r.state<zb_test::LibraryState>().books, 3);
}

TEST(StateRegistryDeathTest, ProgrammingErrorsStopTheProcess)
{
    // The block runs in a child process, so its abort leaves the test run alive. The second
    // manage() is the one that must stop it.
    EXPECT_DEATH(
        {
            StateRegistry r;
            r.manage(std::make_shared<zb_test::LibraryState>());
            r.manage(std::make_shared<zb_test::LibraryState>());
        },
        "state for type 'zb_test::LibraryState' is already being managed");
    EXPECT_DEATH(
        {
            StateRegistry r;
            r.state<zb_test::Unregistered>();
        },
        "state\\(\\) called before manage\\(\\) for zb_test::Unregistered");
}
