/*
 * Tests how the data, cache, library and runtime folders follow from environment variables, and
 * that private folders are created with owner-only access. The lookup tests pass a map in place of
 * the real environment, so they neither read nor change the variables of the test process. The
 * last test works on disk, in a temporary folder of its own.
 */
#include "platform/Folders.h"

#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace platform;

namespace {
EnvLookup env_of(std::map<std::string, std::string> vars)
{
    // The lambda holds its own copy of the map, so the lookup outlives the argument. A variable
    // set to "" is returned as an empty string, which is distinct from nullopt for an unset one.
    return [vars](std::string_view k) -> std::optional<std::string> {
        auto it = vars.find(std::string(k));
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}
} // namespace

TEST(Folders, DataFolderOrderOfVariables)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> data;
        bool overridden;
    };
    // The override is trimmed, and a blank or non-UTF-8 one is passed over. XDG_CONFIG_HOME is
    // skipped when blank but otherwise used untrimmed, so " /cfg" keeps its leading space. An
    // empty APPDATA or HOME still counts as set and yields a relative path.
    const Case cases[] = {
        { { { "ZOLVABOOKS_DATA_DIR", "  /srv/dediv  " }, { "HOME", "/home/u" } }, "/srv/dediv", true },
        { { { "ZOLVABOOKS_DATA_DIR", "   " }, { "HOME", "/home/u" } }, "/home/u/.config/ZolvaZerez", false },
        { { { "ZOLVABOOKS_DATA_DIR", "" }, { "XDG_CONFIG_HOME", "/cfg" }, { "HOME", "/home/u" } }, "/cfg/ZolvaZerez", false },
        { { { "APPDATA", "" }, { "XDG_CONFIG_HOME", "/cfg" } }, "ZolvaZerez", false },
        { { { "XDG_CONFIG_HOME", "  " }, { "HOME", "/home/u" } }, "/home/u/.config/ZolvaZerez", false },
        { { { "XDG_CONFIG_HOME", " /cfg" }, { "HOME", "/home/u" } }, " /cfg/ZolvaZerez", false },
        { { { "HOME", "" } }, ".config/ZolvaZerez", false },
        { { { "ZOLVABOOKS_DATA_DIR", "/bad\xFF" }, { "HOME", "/home/u" } }, "/home/u/.config/ZolvaZerez", false },
        { {}, std::nullopt, false },
    };
    for (const auto& c : cases) {
        auto got = data_folder(env_of(c.env));
        // This has to be an ASSERT: going on after a mismatch would dereference an empty c.data
        // below.
        ASSERT_EQ(got.has_value(), c.data.has_value());
        if (got) {
            EXPECT_EQ(got->path.string(), *c.data);
            EXPECT_EQ(got->overridden, c.overridden);
        }
    }
}

TEST(Folders, AppFoldersWithAndWithoutOverride)
{
    auto normal = app_folders(env_of({ { "HOME", "/home/u" } }));
    ASSERT_TRUE(normal.ok());
    EXPECT_EQ(normal->data_dir, "/home/u/.config/ZolvaZerez");
    EXPECT_EQ(normal->cache_dir, "/home/u/.cache/ZolvaZerez/Cache");
    EXPECT_EQ(normal->default_library_dir, "/home/u/ZolvaZerez");
    EXPECT_FALSE(normal->data_dir_overridden);

    // The override moves the cache and the default library under itself, although HOME is set too.
    auto over = app_folders(env_of({ { "HOME", "/home/u" }, { "ZOLVABOOKS_DATA_DIR", "  /d  " } }));
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over->data_dir, "/d");
    EXPECT_EQ(over->cache_dir, "/d/Cache");
    EXPECT_EQ(over->default_library_dir, "/d/ZolvaZerez");
    EXPECT_TRUE(over->data_dir_overridden);

    // A lookup of the home folder failing still fails with the variable set.
    auto no_home = app_folders(env_of({ { "ZOLVABOOKS_DATA_DIR", "/d" } }));
    ASSERT_FALSE(no_home.ok());
    EXPECT_EQ(no_home.error(), "unknown path");
}

TEST(Folders, TrimUnicodeSpace)
{
    // U+3000 and U+00A0 go from the ends while the inner space stays. The two-byte letter in the
    // last check must come through whole.
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x83x"), "x");
    EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
}

TEST(Folders, PrivateFoldersAreOwnerOnly)
{
    // The process id in the name keeps test runs going on at the same time apart.
    auto base = std::filesystem::temp_directory_path() / ("zb-folders-" + std::to_string(::getpid()));
    auto made = create_private_folder(base / "a" / "data");
    ASSERT_TRUE(made.ok()) << made.error();
    struct stat st {};
    ASSERT_EQ(::stat((base / "a" / "data").c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file where the folder should be fails.
    std::FILE* f = std::fopen((base / "file").c_str(), "w");
    std::fclose(f);
    EXPECT_FALSE(create_private_folder(base / "file").ok());

    auto run = user_runtime_folder(env_of({ { "XDG_RUNTIME_DIR", base.string() } }));
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(*run, base / "zolvabooks");
    std::filesystem::remove_all(base);
}
