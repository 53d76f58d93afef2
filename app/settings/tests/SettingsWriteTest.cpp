/*
 * Saves settings records into temporary folders and checks the bytes on disk, the reported error
 * and what a later load returns. The tests pin the layout and key order, the entries left out as
 * meaningless, and the refusals that must leave an existing file as it was. Two tests put the
 * replacement step under stress, one with threads that modify the same file and one with a child
 * process killed while saving. Files are also planted or reset through replace_file, which
 * bypasses the settings checks.
 */
#include "app/settings/AppSettings.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/settings/ReplaceFile.h"
#include "app/settings/tests/TempDir.h"

using namespace app::settings;
using app::settings::testing::TempDir;

namespace {

std::string file(const Path& dir) { return read_whole_file(dir / kSettingsFileName).value_or("<none>"); }

// The ordered JSON type keeps keys as they stand in the text; a sorting one would hide a change in
// the written order.
std::vector<std::string> top_keys(const std::string& text)
{
    std::vector<std::string> keys;
    auto doc = platform::OrderedJson::parse(text);
    for (const auto& [k, v] : doc.items())
        keys.push_back(k);
    return keys;
}

// Looks for leftovers of the write step by their name prefix, directly in the folder and not below
// it.
bool no_partials(const Path& dir)
{
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".zolvabooks-tmp-"))
            return false;
    return true;
}

} // namespace

TEST(SettingsWrite, MinimalRecordLayout)
{
    TempDir tmp;
    // Neither "new" nor "data" exists, so the save has to create both levels.
    Path dir = tmp.path() / "new" / "data";
    ASSERT_TRUE(save_app_settings(dir, AppSettings {}).ok());
    std::string text = file(dir);
    // Pins two-space indentation and the order of the first keys; the next check pins that no
    // newline follows the closing brace.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"prefs\": {\n    \"language\": \"en\","));
    EXPECT_TRUE(text.ends_with("\n}"));
    EXPECT_NE(text.find("\"readingLanguages\": [],"), std::string::npos);
    EXPECT_NE(text.find("    \"username\": \"\",\n"), std::string::npos);
    EXPECT_EQ(top_keys(text), (std::vector<std::string> { "version", "prefs", "notesSync", "localCatalog", "aiConsent" }));
    // The search is case-sensitive, so it finds the "folder" key inside notesSync but would miss
    // "inboxFolder". Top-level keys are covered by the list above.
    EXPECT_EQ(text.find("folder"), std::string::npos);
    EXPECT_TRUE(no_partials(dir));
}

TEST(SettingsWrite, FullRecordRoundTripsInFixedOrder)
{
    TempDir tmp;
    AppSettings s;
    s.libraryPath = Path("/lib/\xC3\xA9t\xC3\xA9");
    s.previousLibrary = Path("/prev");
    s.inboxFolder = Path("/in");
    s.inboxFolders = { "/in1", "/in2" };
    // Inserted in reverse so that the check for "aa" before "zz" in the file proves sorted output.
    // The empty "aa" list is written because the record also has a legacy inbox folder and an
    // owner path.
    s.inboxByLibrary["zz"] = { "/z" };
    s.inboxByLibrary["aa"] = {};
    s.knownLibraries = { "/lib", "C:\\Books" };
    s.notesSync.folder = Path("/notes");
    s.notesSyncByLibrary["b"] = NotesSyncSettings {};
    s.notesSyncByLibrary["a"].enabled = true;
    s.legacyOwnerPath = Path("/lib");
    s.localCatalog = { true, 9000, true, "reader \"one\"", ContentScope::Zerez };
    s.aiConsent = { 3, 4 };
    s.prefs.readingLanguages = { "en", "de" };
    ASSERT_TRUE(save_app_settings(tmp.path(), s).ok());
    std::string text = file(tmp.path());
    EXPECT_EQ(top_keys(text),
        (std::vector<std::string> { "version", "libraryPath", "prefs", "previousLibrary", "inboxFolder", "inboxFolders",
            "inboxByLibrary", "knownLibraries", "notesSync", "notesSyncByLibrary", "legacyOwnerPath", "localCatalog",
            "aiConsent" }));
    EXPECT_NE(text.find("\"aa\": [],\n    \"zz\": ["), std::string::npos);
    EXPECT_NE(text.find("\"C:\\\\Books\""), std::string::npos);
    EXPECT_NE(text.find("\"/lib/\xC3\xA9t\xC3\xA9\""), std::string::npos);
    // Equality over the whole record catches a field that is written but not read back, or the
    // reverse.
    EXPECT_EQ(load_app_settings(tmp.path()), s);
}

// An empty inbox list matters once a legacy inbox folder or an owner path is set, and a default
// notes entry matters once an owner path or non-default general notes settings exist. Without
// those, the entry says nothing and is not written.
TEST(SettingsWrite, EntriesWithoutInformationAreLeftOut)
{
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> setup;
        std::vector<std::string> inbox_keys;
        bool notes_map_written;
    };
    const Case cases[] = {
        { "no owner, no legacy inbox", [](AppSettings&) {}, { "full" }, false },
        { "legacy single folder set", [](AppSettings& s) { s.inboxFolder = Path("/x"); }, { "empty", "full" }, false },
        { "owner pinned", [](AppSettings& s) { s.legacyOwnerPath = Path("/o"); }, { "empty", "full" }, true },
        { "notes sync not default", [](AppSettings& s) { s.notesSync.enabled = true; }, { "full" }, true },
    };
    // Every round starts with the same three entries, one full and two without content of their
    // own, so the setup alone decides which survive.
    for (const auto& c : cases) {
        TempDir tmp;
        AppSettings s;
        s.inboxByLibrary["full"] = { "/f" };
        s.inboxByLibrary["empty"] = {};
        s.notesSyncByLibrary["d"] = NotesSyncSettings {};
        c.setup(s);
        // Leaving entries out must happen on a copy; a save that pruned its argument would change
        // the settings the caller goes on using.
        AppSettings before = s;
        ASSERT_TRUE(save_app_settings(tmp.path(), s).ok()) << c.name;
        EXPECT_EQ(s, before) << c.name; // the caller's record is untouched
        auto read = load_app_settings(tmp.path());
        std::vector<std::string> keys;
        for (const auto& [k, v] : read.inboxByLibrary)
            keys.push_back(k);
        EXPECT_EQ(keys, c.inbox_keys) << c.name;
        EXPECT_EQ(file(tmp.path()).find("notesSyncByLibrary") != std::string::npos, c.notes_map_written) << c.name;
    }
}

TEST(SettingsWrite, NewerFileIsLeftUntouchedAndReported)
{
    TempDir tmp;
    // The unusual spacing and the unknown key would both be lost if the file were parsed and
    // written again.
    const std::string newer = R"({"version": 2, "future": true})";
    ASSERT_TRUE(replace_file(tmp.path() / kSettingsFileName, newer).ok());
    auto r = save_app_settings(tmp.path(), AppSettings {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SaveFailure::NewerVersion);
    EXPECT_EQ(file(tmp.path()), newer);
    // Changing through modify meets the same refusal as a plain save, even though the file can be
    // read.
    auto m = modify_app_settings(tmp.path(), [](AppSettings& s) { s.prefs.theme = Theme::Dark; });
    EXPECT_FALSE(m.ok());
    EXPECT_EQ(file(tmp.path()), newer);
}

TEST(SettingsWrite, InvalidUtf8PathIsRefusedBeforeAnyWrite)
{
    TempDir tmp;
    ASSERT_TRUE(save_app_settings(tmp.path(), AppSettings {}).ok());
    std::string before = file(tmp.path());
    AppSettings s;
    // The byte FF cannot occur in UTF-8, so this path has no exact JSON form.
    s.knownLibraries = { Path("/bad\xFF") };
    auto r = save_app_settings(tmp.path(), s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SaveFailure::InvalidPath);
    EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(file(tmp.path()), before);
    // Converting for display is lenient where saving is strict: the bad byte becomes U+FFFD,
    // written EF BF BD, and the text after it is kept.
    EXPECT_EQ(path_text(Path("/bad\xFFx")), "/bad\xEF\xBF\xBDx");
}

TEST(SettingsWrite, UnwritableFolderReportsTheErrorAndKeepsTheFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    TempDir tmp;
    ASSERT_TRUE(save_app_settings(tmp.path(), AppSettings {}).ok());
    std::string before = file(tmp.path());
    // Without write permission on the folder no file can be created or renamed in it, while the
    // existing one stays readable.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    AppSettings s;
    s.prefs.theme = Theme::Dark;
    auto r = save_app_settings(tmp.path(), s);
    // Restored ahead of the assertions, because a failing ASSERT leaves the test at once.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, std::errc::permission_denied);
    EXPECT_EQ(file(tmp.path()), before);
}

// Each writer touches a map key of its own and two also change other fields. If loading and saving
// were not one locked step, a writer could save a record read before another's change and lose it.
TEST(SettingsWrite, ConcurrentWritersKeepEveryChange)
{
    TempDir tmp;
    constexpr int kWriters = 16;
    std::vector<std::thread> threads;
    // The index is captured by value; a reference would follow the loop variable while the threads
    // run.
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            auto r = modify_app_settings(tmp.path(), [i](AppSettings& s) {
                s.inboxByLibrary["lib" + std::to_string(i)] = { Path("/inbox/" + std::to_string(i)) };
                if (i == 3)
                    s.prefs.theme = Theme::Dark;
                if (i == 7)
                    s.localCatalog.port = 9999;
            });
            EXPECT_TRUE(r.ok());
        });
    for (auto& t : threads)
        t.join();
    auto s = load_app_settings(tmp.path());
    EXPECT_EQ(s.inboxByLibrary.size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(s.prefs.theme, Theme::Dark);
    EXPECT_EQ(s.localCatalog.port, 9999);
    EXPECT_TRUE(no_partials(tmp.path()));
}

TEST(SettingsWrite, KilledWriterLeavesTheOldFileByteForByte)
{
    TempDir tmp;
    AppSettings old;
    old.knownLibraries = { "/old" };
    ASSERT_TRUE(save_app_settings(tmp.path(), old).ok());
    const std::string before = file(tmp.path());

    AppSettings big;
    // Thirty-two paths of about 100,000 characters make a file of over 3 MB, so that a write takes
    // long enough for the kill to land inside it.
    for (int i = 0; i < 32; ++i)
        big.knownLibraries.push_back(Path("/" + std::string(100000, static_cast<char>('a' + i % 26))));
    // The complete new text is computed beforehand, as the child may finish one or more saves
    // before it dies. Old and new are both valid outcomes; a mixture is not.
    const std::string after = settings_file_text(big).value();

    // Different delays aim the kill at different stages, from before the first write to after
    // several.
    for (int delay_us : { 0, 200, 1000, 5000, 20000 }) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must never leave this loop, or it would carry on running the test program
            // as a second copy.
            for (;;)
                (void)save_app_settings(tmp.path(), big);
        }
        ::usleep(static_cast<useconds_t>(delay_us));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is read, and leaves no
        // zombie process.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = file(tmp.path());
        EXPECT_TRUE(now == before || now == after) << "torn file after " << delay_us << "us";
        // Puts the old bytes back so that the next delay starts from the same state.
        ASSERT_TRUE(replace_file(tmp.path() / kSettingsFileName, before).ok());
    }
}

TEST(SettingsWrite, DataFolderThatCannotBeMadeIsAnError)
{
    TempDir tmp;
    // "plain" is a regular file, so no folder can be created beneath it, whoever runs the test.
    ASSERT_TRUE(replace_file(tmp.path() / "plain", "x").ok());
    auto r = save_app_settings(tmp.path() / "plain" / "data", AppSettings {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SaveFailure::Io);
    EXPECT_TRUE(r.error().code);
}
