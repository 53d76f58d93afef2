/*
 * Checks, row by row, which plan follows from the facts about a folder, the kind of request and
 * whether library names were given. The decision touches no disk, so plain structs stand in for
 * folders and the plans are compared as text.
 */
#include <gtest/gtest.h>

#include "app/library/OpenPlan.h"

using namespace app::lib_open;

namespace {

TEST(OpenPlan, DecisionTable)
{
    using R = OpenRequest;
    // A missing folder also counts as empty, so the two facts must be read together: exists is
    // what separates missing from empty.
    const FolderFacts lib { true, true, false }, missing { false, false, true }, empty { false, true, true },
        books { false, true, false };
    // Names matter only where something would be made: an empty folder with open_or_create gives
    // Create with names and NeedsSetup without. A missing folder is Missing for existing and
    // make_library, but can be created for use_default_folder.
    struct Case {
        FolderFacts f;
        R request;
        bool names;
        const char* want;
    } cases[] = {
        { lib, R::make_library, true, "Open" },
        { lib, R::existing, false, "Open" },
        { missing, R::existing, true, "Missing" },
        { empty, R::existing, true, "NeedsSetup { can_create: true }" },
        { books, R::existing, true, "NeedsSetup { can_create: false }" },
        { missing, R::use_default_folder, false, "NeedsSetup { can_create: true }" },
        { books, R::use_default_folder, false, "NeedsSetup { can_create: false }" },
        { missing, R::open_or_create, true, "Create" },
        { empty, R::open_or_create, true, "Create" },
        { books, R::open_or_create, true, "NeedsSetup { can_create: false }" },
        { empty, R::open_or_create, false, "NeedsSetup { can_create: true }" },
        { books, R::make_library_in_order, true, "MakeLibrary { keep_in_order: true }" },
        { books, R::make_library, true, "MakeLibrary { keep_in_order: false }" },
        { books, R::make_library, false, "NeedsSetup { can_create: false }" },
        { missing, R::make_library, true, "Missing" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan_text(decide_open_plan(c.f, c.request, c.names)), c.want)
            << "request " << int(c.request) << " exists " << c.f.exists << " empty " << c.f.empty;
}

} // namespace
