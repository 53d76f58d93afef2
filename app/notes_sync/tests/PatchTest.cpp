/*
 * Checks how NotesSyncPatch is read from JSON and how apply_patch merges it into
 * NotesSyncSettings. Both tests walk a table of cases and then probe a few results by hand. Patch
 * fields left empty mean no change, and the expected results show that enabled does not stay true
 * without a folder.
 */
#include "app/notes_sync/Patch.h"

#include <gtest/gtest.h>

using namespace app::notes_sync;
using app::settings::NotesSyncSettings;
using platform::Json;

TEST(NotesSyncPatch, Reading)
{
    struct Case {
        const char* json;
        bool accepted;
        NotesSyncPatch want;
    };
    // Patch fields stand in the order enabled, frontmatter, groupByAuthor, wikilinks, clearFolder.
    // An array fills them by position, so [true,null,false] sets the first and third. For refused
    // input want is unused, because get throws before the comparison.
    const Case cases[] = {
        { R"({})", true, {} },
        { R"({"wikilinks":null})", true, {} },
        { R"({"enabled":true,"clearFolder":false,"other":5,"folder":"/x"})", true, { true, {}, {}, {}, false } },
        { R"([true,null,false])", true, { true, {}, false, {}, {} } },
        { R"([true,true,true,true,true,true])", false, {} },
        { R"({"wikilinks":1})", false, {} },
        { R"({"enabled":"yes"})", false, {} },
        { R"("enabled")", false, {} },
        { R"(null)", false, {} },
    };
    for (const auto& c : cases) {
        Json j = Json::parse(c.json);
        try {
            NotesSyncPatch p = j.get<NotesSyncPatch>();
            EXPECT_TRUE(c.accepted) << c.json;
            EXPECT_EQ(p, c.want) << c.json;
        } catch (const std::exception& ex) {
            EXPECT_FALSE(c.accepted) << c.json << ": " << ex.what();
        }
    }
    // The message must name the field that failed, here the one at the first array position.
    try {
        (void)Json::parse("[1]").get<NotesSyncPatch>();
        FAIL();
    } catch (const std::exception& ex) {
        EXPECT_NE(std::string(ex.what()).find("enabled"), std::string::npos);
    }
    try {
        (void)Json::parse("5").get<NotesSyncPatch>();
        FAIL();
    } catch (const std::exception& ex) {
        EXPECT_NE(std::string(ex.what()).find("struct NotesSyncPatch"), std::string::npos);
    }
}

TEST(NotesSyncPatch, Applying)
{
    NotesSyncSettings with_folder;
    with_folder.folder = "/notes";
    struct Case {
        const char* name;
        NotesSyncSettings start;
        NotesSyncPatch patch;
        bool enabled;
        bool has_folder;
    };
    // The third row asks for both at once: clearing wins, so enabled ends false.
    const Case cases[] = {
        { "switch on without folder", {}, { true, {}, {}, {}, {} }, false, false },
        { "switch on with folder", with_folder, { true, {}, {}, {}, {} }, true, true },
        { "clear and switch on", with_folder, { true, {}, {}, {}, true }, false, false },
        { "clear false does nothing", with_folder, { {}, {}, {}, {}, false }, false, true },
    };
    for (const auto& c : cases) {
        NotesSyncSettings s = c.start;
        apply_patch(s, c.patch);
        EXPECT_EQ(s.enabled, c.enabled) << c.name;
        EXPECT_EQ(s.folder.has_value(), c.has_folder) << c.name;
    }
    NotesSyncSettings s = with_folder;
    s.enabled = true;
    apply_patch(s, { {}, false, true, true, {} });
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.frontmatter);
    EXPECT_TRUE(s.groupByAuthor);
    EXPECT_TRUE(s.wikilinks);
    // Clearing the folder also switches enabled off, though the patch leaves that field empty.
    apply_patch(s, { {}, {}, {}, {}, true });
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.folder);
}
