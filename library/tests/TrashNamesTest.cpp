/*
 * Checks that trash names are added to those already in the set, once each, and only from
 * removed-file records that have one.
 */
#include "library/TrashNames.h"

#include <gtest/gtest.h>

using namespace library;

TEST(TrashNames, OnlyRemovedFilesWithANameCount)
{
    RemovedFileRecord with;
    with.trash_name = "f1.epub";
    RemovedFileRecord without;
    std::set<std::string> names { "kept" };
    collect_trash_names(names, { with, without, TagNameRecord { 1, "a", "b" }, with });
    EXPECT_EQ(names, (std::set<std::string> { "f1.epub", "kept" }));
    collect_trash_names(names, {});
    EXPECT_EQ(names.size(), 2u);
}
