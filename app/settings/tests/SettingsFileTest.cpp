/*
 * Feeds settings text to the parser and compares the resulting record with an expected one. Two
 * kinds of damage are kept apart: text that fails as a whole yields the default record, while a
 * bad value under one key of a usable document leaves just that part at its default. Further tests
 * count how many list and map entries survive an oversized input, and load from a folder that does
 * not exist. Apart from that last one, the tests work on strings in memory.
 */
#include "app/settings/AppSettings.h"

#include <fstream>

#include <gtest/gtest.h>

using namespace app::settings;

namespace {

// Compares the whole record, so a single field salvaged from a rejected text makes this false.
bool is_default(const AppSettings& s) { return s == AppSettings {}; }

} // namespace

// Rejection is all or nothing. The text with version -1 also carries a valid dark theme, and that
// theme must be dropped with the rest.
TEST(SettingsFile, UnusableFilesGiveTheDefaultRecord)
{
    // A usable text is one JSON object with an unsigned integer "version" that fits 32 bits:
    // 4294967296 is 2^32, one past the largest. A leading byte order mark, trailing text,
    // comments, trailing commas and a repeated top-level key reject the document. So does a
    // wrongly typed libraryPath or legacyOwnerPath, unlike most bad values in the next test.
    const std::string bad[] = {
        "",
        "   \n\t ",
        "\xEF\xBB\xBF{\"version\":1}",
        "{}",
        "\"text\"",
        "5",
        "null",
        "[1]",
        R"({"version":1} x)",
        R"({"version":1,"version":1})",
        R"({"version":-1,"prefs":{"theme":"dark"}})",
        R"({"version":1.0})",
        R"({"version":1e0})",
        R"({"version":"1"})",
        R"({"version":null})",
        R"({"version":4294967296})",
        R"({"version":1,"libraryPath":5})",
        R"({"version":1,"legacyOwnerPath":true})",
        R"({"version":1,"whatever":[1,})",
        R"({"version":1,"prefs":{"theme":"dark",}})",
        R"({"version":1 /* no comments */})",
        R"({"prefs":{"theme":"dark"}})",
    };
    // The failing text itself is printed, since the entries have no names.
    for (const auto& text : bad)
        EXPECT_TRUE(is_default(parse_app_settings(text))) << text;
}

TEST(SettingsFile, KeysFallBackOneByOne)
{
    // The want function edits a default record, so a row states just what differs from the
    // defaults; an empty function means that nothing in the text had an effect.
    struct Case {
        const char* name;
        const char* text;
        std::function<void(AppSettings&)> want;
    };
    // Port 70000 exceeds 65535 and falls back, yet "enabled" beside it is still read. A repeated
    // key inside a nested object is tolerated and the later value wins, unlike one at the top
    // level. For consent, "answered" is raised to at least "accepted": 2 with 1 gives 2 and 2,
    // while 2 with 4 stays.
    const Case cases[] = {
        { "only version", R"({"version":1})", [](AppSettings&) {} },
        { "newer version kept", R"({"version":7,"prefs":{"theme":"dark"}})",
            [](AppSettings& s) {
                // A version above the known one does not stop reading; the number is kept so that
                // a later save can tell the file is newer.
                s.version = 7;
                s.prefs.theme = Theme::Dark;
            } },
        { "null path", R"({"version":1,"libraryPath":null})", [](AppSettings&) {} },
        { "empty path", R"({"version":1,"libraryPath":""})", [](AppSettings& s) { s.libraryPath = Path(""); } },
        { "unknown key", R"({"version":1,"extra":{"a":[1,{"b":null}]}})", [](AppSettings&) {} },
        { "string list", R"({"version":1,"knownLibraries":"/x"})", [](AppSettings&) {} },
        { "path list rule", R"({"version":1,"knownLibraries":["  /a b  ","",3,null,"/c"]})",
            [](AppSettings& s) { s.knownLibraries = { "/a b", "/c" }; } },
        { "inbox map rule", R"({"version":1,"inboxByLibrary":{" ":["/a"],"s":"/x","e":[]," k":["/k"]}})",
            [](AppSettings& s) {
                // Of the four keys, the blank one and the one holding a string are dropped. An
                // empty list is a valid value and stays, and a key keeps its leading space
                // although list entries are trimmed.
                s.inboxByLibrary["e"] = {};
                s.inboxByLibrary[" k"] = { "/k" };
            } },
        { "notes map keeps numbers", R"({"version":1,"notesSyncByLibrary":{"u":5}})",
            [](AppSettings& s) { s.notesSyncByLibrary["u"] = NotesSyncSettings {}; } },
        { "notes sync rule", R"({"version":1,"notesSync":{"enabled":"yes","wikilinks":true,"folder":5}})",
            [](AppSettings& s) { s.notesSync.wikilinks = true; } },
        { "nested duplicate, later wins", R"({"version":1,"notesSync":{"enabled":true,"enabled":false,"folder":"/n"}})",
            [](AppSettings& s) { s.notesSync.folder = Path("/n"); } },
        { "port too large", R"({"version":1,"localCatalog":{"port":70000,"enabled":true}})",
            [](AppSettings& s) { s.localCatalog.enabled = true; } },
        { "port fraction", R"({"version":1,"localCatalog":{"port":8080.0}})", [](AppSettings&) {} },
        { "port zero", R"({"version":1,"localCatalog":{"port":0,"scope":"Zerez","username":"me"}})",
            [](AppSettings& s) {
                // Zero is an accepted port and must not be mistaken for a missing one.
                s.localCatalog.port = 0;
                s.localCatalog.username = "me";
            } },
        { "scope", R"({"version":1,"localCatalog":{"scope":"comics"}})",
            [](AppSettings& s) { s.localCatalog.scope = ContentScope::Comics; } },
        { "consent answered absent", R"({"version":1,"aiConsent":{"accepted":2}})",
            [](AppSettings& s) { s.aiConsent = { 2, 2 }; } },
        { "consent answered lower", R"({"version":1,"aiConsent":{"accepted":2,"answered":1}})",
            [](AppSettings& s) { s.aiConsent = { 2, 2 }; } },
        { "consent answered higher", R"({"version":1,"aiConsent":{"accepted":2,"answered":4}})",
            [](AppSettings& s) { s.aiConsent = { 2, 4 }; } },
        { "consent bool", R"({"version":1,"aiConsent":{"accepted":true}})", [](AppSettings&) {} },
        { "prefs string", R"({"version":1,"prefs":"dark"})", [](AppSettings&) {} },
    };
    for (const auto& c : cases) {
        AppSettings want;
        c.want(want);
        EXPECT_EQ(parse_app_settings(c.text), want) << c.name;
    }
}

TEST(SettingsFile, ListsStopAtTheirLimits)
{
    // Forty paths, /l0 to /l39, go in. The first 32 are kept, so the last survivor is /l31.
    std::string list = "[";
    for (int i = 0; i < 40; ++i)
        list += (i ? "," : "") + std::string("\"/l") + std::to_string(i) + "\"";
    list += "]";
    auto s = parse_app_settings(R"({"version":1,"inboxFolders":)" + list + "}");
    ASSERT_EQ(s.inboxFolders.size(), 32u);
    EXPECT_EQ(s.inboxFolders.back(), Path("/l31"));

    // Skipped entries count toward the 256 looked at.
    std::string map = "{";
    // Three-digit padding makes text order and sorted order agree, k000 to k299, so the skipped
    // entries come first either way. The first five hold a number instead of a list: 256 looked at
    // less 5 skipped leaves 251.
    for (int i = 0; i < 300; ++i)
        map += (i ? "," : "") + ("\"k" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + "\":")
            + (i < 5 ? "1" : "[]");
    map += "}";
    s = parse_app_settings(R"({"version":1,"inboxByLibrary":)" + map + "}");
    EXPECT_EQ(s.inboxByLibrary.size(), 251u);
}

// A first start has no folder yet, so loading must neither fail nor report an error.
TEST(SettingsFile, MissingFolderOrFileGivesDefaults)
{
    EXPECT_TRUE(is_default(load_app_settings("/nonexistent/zolva/settings-test")));
}
