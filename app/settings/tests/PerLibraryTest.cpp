#include "app/settings/PerLibrary.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/settings/tests/TempDir.h"

using namespace app::settings;
using app::settings::testing::TempDir;

namespace {

void make_library(const Path& folder)
{
    std::filesystem::create_directories(folder / ".zolvabooks");
    std::ofstream(folder / ".zolvabooks" / "library.sqlite") << "x";
}

AppSettings with_legacy(const Path& inbox)
{
    AppSettings s;
    s.inboxFolders = { inbox };
    s.notesSync.enabled = true;
    s.notesSync.folder = Path("/notes");
    return s;
}

} // namespace

TEST(PerLibrary, SameFolderFollowsTheFileSystem)
{
    TempDir tmp;
    auto a = tmp.path() / "Books";
    std::filesystem::create_directories(a);
    std::filesystem::create_directory_symlink(a, tmp.path() / "link");
    struct Case {
        Path x, y;
        bool same;
    };
    const Case cases[] = {
        { a, a, true },
        { a, a / "", true }, // trailing separator
        { tmp.path() / "." / "Books", a, true },
        { tmp.path() / "link", a, true }, // resolves to the same folder
        { tmp.path() / "books", a, false }, // case-sensitive: another (missing) folder
        { "/nowhere/A", "/nowhere/a", false }, // neither exists
        { "/nowhere/a", "/nowhere/a", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_folder(c.x, c.y), c.same) << c.x << " vs " << c.y;
    // Two real folders that differ only in case are two folders here.
    std::filesystem::create_directories(tmp.path() / "books");
    EXPECT_FALSE(same_folder(tmp.path() / "books", a));
}

TEST(PerLibrary, LookupRules)
{
    AppSettings s;
    s.inboxFolders = { "/b", "/a" };
    s.inboxFolder = Path("/first");
    s.notesSync.enabled = true;
    const std::vector<Path> legacy { "/first", "/b", "/a" };
    EXPECT_EQ(inbox_folders_for_library(s, std::nullopt), legacy);
    EXPECT_EQ(inbox_folders_for_library(s, ""), legacy);
    EXPECT_EQ(inbox_folders_for_library(s, "u1"), legacy); // empty maps, no owner
    EXPECT_TRUE(notes_sync_settings_for(s, "u1").enabled);

    s.inboxByLibrary["u2"] = {};
    s.notesSyncByLibrary["u2"] = NotesSyncSettings {};
    EXPECT_TRUE(inbox_folders_for_library(s, "u1").empty());
    EXPECT_TRUE(inbox_folders_for_library(s, "u2").empty()); // an empty entry wins over the legacy list
    EXPECT_FALSE(notes_sync_settings_for(s, "u1").enabled);
    EXPECT_EQ(inbox_folders_for_library(s, std::nullopt), legacy);

    AppSettings pinned;
    pinned.inboxFolders = { "/x" };
    pinned.legacyOwnerPath = Path("/owner");
    EXPECT_TRUE(inbox_folders_for_library(pinned, "u").empty());

    AppSettings listed;
    listed.inboxFolders = { "/in" };
    listed.inboxFolder = Path("/in/");
    EXPECT_EQ(inbox_folders(listed), (std::vector<Path> { "/in" }));
}

TEST(PerLibrary, OwnerTakesTheLegacyValues)
{
    TempDir tmp;
    auto lib = tmp.path() / "lib";
    auto other = tmp.path() / "other";
    auto def = tmp.path() / "default";
    make_library(lib);
    make_library(other);
    make_library(def);

    // Opening another library pins the values to the library used until now.
    AppSettings s = with_legacy("/inbox");
    s.libraryPath = lib;
    EXPECT_FALSE(adopt_legacy_settings(s, other, def, "uo", false));
    EXPECT_EQ(s.legacyOwnerPath, lib);
    EXPECT_TRUE(s.inboxByLibrary.at("uo").empty());
    EXPECT_TRUE(s.notesSyncByLibrary.at("uo").is_default());
    EXPECT_EQ(inbox_folders_for_library(s, "uo"), std::vector<Path> {});

    // Later the owner opens and takes them; the pinning entries go.
    s.libraryPath = other;
    EXPECT_TRUE(adopt_legacy_settings(s, lib / "", def, " ul ", false));
    EXPECT_EQ(s.inboxByLibrary, (std::map<std::string, std::vector<Path>> { { "ul", { "/inbox" } } }));
    EXPECT_EQ(s.notesSyncByLibrary.at("ul").folder, Path("/notes"));
    EXPECT_EQ(s.notesSyncByLibrary.size(), 1u);
    EXPECT_TRUE(s.inboxFolders.empty());
    EXPECT_TRUE(s.notesSync.is_default());
    EXPECT_FALSE(s.legacyOwnerPath);
}

TEST(PerLibrary, OwnershipWithoutEarlierLibrary)
{
    TempDir tmp;
    auto def = tmp.path() / "default";
    auto any = tmp.path() / "any";
    make_library(any);

    // The default folder holds no library: any folder adopts.
    AppSettings s = with_legacy("/inbox");
    EXPECT_TRUE(adopt_legacy_settings(s, any, def, "u", false));
    EXPECT_EQ(s.inboxByLibrary.at("u"), std::vector<Path> { "/inbox" });

    // With a library in the default folder only that folder adopts.
    make_library(def);
    AppSettings t = with_legacy("/inbox");
    EXPECT_FALSE(adopt_legacy_settings(t, any, def, "u", false));
    EXPECT_EQ(t.legacyOwnerPath, def);
    EXPECT_TRUE(adopt_legacy_settings(t, def, def, "d", false));

    // An entry the library already had wins over the legacy list.
    AppSettings own = with_legacy("/legacy");
    own.inboxByLibrary["u"] = { "/mine" };
    EXPECT_TRUE(adopt_legacy_settings(own, def, def, "u", false));
    EXPECT_EQ(own.inboxByLibrary.at("u"), std::vector<Path> { "/mine" });
    EXPECT_TRUE(own.inboxFolders.empty());

    // A blank uid changes nothing and answers the ownership.
    AppSettings blank = with_legacy("/inbox");
    AppSettings before = blank;
    EXPECT_TRUE(adopt_legacy_settings(blank, def, def, "  ", false));
    EXPECT_EQ(blank, before);

    // Nothing legacy and no seen files: a non-owner changes nothing.
    AppSettings empty;
    empty.libraryPath = def;
    EXPECT_FALSE(adopt_legacy_settings(empty, any, def, "u", false));
    EXPECT_EQ(empty.legacyOwnerPath, std::nullopt);
    // Seen files of no library still pin the owner.
    EXPECT_FALSE(adopt_legacy_settings(empty, any, def, "u", true));
    EXPECT_EQ(empty.legacyOwnerPath, def);
    EXPECT_TRUE(empty.inboxByLibrary.empty());
}

TEST(PerLibrary, WriterPruningKeepsLookupAnswers)
{
    TempDir tmp;
    AppSettings s;
    s.inboxByLibrary["a"] = {};
    s.inboxByLibrary["b"] = { "/b" };
    s.notesSyncByLibrary["a"] = NotesSyncSettings {};
    ASSERT_TRUE(save_app_settings(tmp.path(), s).ok());
    auto back = load_app_settings(tmp.path());
    for (const char* uid : { "a", "b", "c" }) {
        EXPECT_EQ(inbox_folders_for_library(back, uid), inbox_folders_for_library(s, uid)) << uid;
        EXPECT_EQ(notes_sync_settings_for(back, uid), notes_sync_settings_for(s, uid)) << uid;
    }
}
