/*
 * Checks that two paths overlap when they are the same folder or one lies inside the other, with
 * links and dot segments resolved first.
 */
#include "library/PathOverlap.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

TEST(PathOverlap, AsTheFileSystemSeesThem)
{
    TempDir dir;
    fs::create_directories(dir / "Books/Library/.zolvabooks");
    fs::create_directories(dir / "Books/Library Notes");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "Books/Library", dir / "elsewhere/link");
    const fs::path lib = dir / "Books/Library";
    struct Case {
        fs::path other;
        bool overlaps;
    };
    // "Library2" and "Library Notes" begin with the library's own name, so comparing paths as
    // plain text would take them for overlapping; whole components have to match.
    const Case cases[] = {
        { lib, true },
        { lib / "Notes", true },            // inside, not there yet
        { lib / ".zolvabooks", true },
        { dir / "Books", true },            // around it
        { dir / "Books/Library Notes", false },
        { dir / "Books/Library2", false },
        { dir / "books/library", false },   // another folder on a case-sensitive file system
        { dir / "elsewhere/link/Notes", true },
        { dir / "Books/./Library/../Library/x", true },
        { dir / "elsewhere", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_overlap(lib, c.other), c.overlaps) << c.other;
        // The answer must not depend on which path comes first.
        EXPECT_EQ(paths_overlap(c.other, lib), c.overlaps) << c.other;
    }
}
