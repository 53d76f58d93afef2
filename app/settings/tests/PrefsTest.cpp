/*
 * Checks the two ways preferences are read from JSON and the two ways they are written. read_prefs
 * is lenient: a bad value falls back to its default without harming the other keys. read_prefs_arg
 * is strict and answers with an error instead. The writers are checked for exact text, for key
 * order and for a round trip through the lenient reader.
 */
#include "app/settings/Prefs.h"

#include <gtest/gtest.h>

using namespace app::settings;
using platform::Json;

namespace {

Prefs read(const char* text) { return read_prefs(Json::parse(text)); }

} // namespace

TEST(Prefs, DefaultsWhenTheMemberIsNotAnObject)
{
    // The first five are not objects; {} is one but has no keys, so it must give the same
    // defaults.
    for (const char* text : { "null", "\"x\"", "5", "true", "[]", "{}" })
        EXPECT_EQ(read(text), default_prefs()) << text;
    Prefs d = default_prefs();
    EXPECT_EQ(d.doubleClick, DoubleClickAction::Read);
    EXPECT_EQ(d.clothCover, ClothCoverMode::Missing);
    EXPECT_EQ(d.uiScale, UiScale::Compact);
    EXPECT_TRUE(d.notifications);
    EXPECT_TRUE(d.playfulStatsName);
}

TEST(Prefs, EachKeyIsReadOnItsOwn)
{
    struct Case {
        const char* text;
        Prefs want;
    };
    // Builds an expected value from the defaults plus one change, so each case also proves that
    // the remaining fields were left alone.
    auto with = [](auto f) {
        Prefs p = default_prefs();
        f(p);
        return p;
    };
    const Case cases[] = {
        { R"({"language":"system"})", with([](Prefs& p) { p.language = UiLanguage::System; }) },
        { R"({"language":"pt-br"})", default_prefs() },
        { R"({"language":"PT-BR"})", default_prefs() },
        { R"({"language":"pt-BR"})", with([](Prefs& p) { p.language = UiLanguage::PtBr; }) },
        { R"({"language":"Korean"})", default_prefs() },
        { R"({"language":"ko"})", with([](Prefs& p) { p.language = UiLanguage::Ko; }) },
        { R"({"theme":2})", default_prefs() },
        { R"({"notifications":"false"})", default_prefs() },
        { R"({"notifications":false})", with([](Prefs& p) { p.notifications = false; }) },
        { R"({"lastSection":"voices"})", with([](Prefs& p) { p.lastSection = SettingsSection::Voices; }) },
        { R"({"lastSection":"advanced"})", default_prefs() },
        { R"({"theme":"mauve","uiFont":"inter"})", with([](Prefs& p) { p.uiFont = UiFont::Inter; }) },
        { R"({"theme":"dark","theme":"light"})", with([](Prefs& p) { p.theme = Theme::Light; }) },
        { R"({"readingLanguages":["en",5]})", default_prefs() },
        { R"({"readingLanguages":"en"})", default_prefs() },
        { R"({"mcpAccess":"read_and_organize","mcpScope":"comics","clothCover":"off","unknown":1})",
            with([](Prefs& p) {
                // Three valid keys must all take effect together, and the unknown key beside them
                // must not disturb them.
                p.mcpAccess = McpMode::ReadAndOrganize;
                p.mcpScope = ContentScope::Comics;
                p.clothCover = ClothCoverMode::Off;
            }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_prefs(Json::parse(c.text, nullptr, true, false)), c.want) << c.text;
}

TEST(Prefs, ReadingLanguagesAreNormalised)
{
    // "EN" becomes "en" and makes the second entry a duplicate; "qq" and "und" are refused and
    // dropped; "ger" becomes "de". Seven inputs leave four, in order of first appearance.
    auto p = read(R"({"readingLanguages":["EN","en","fr_ca","qq","ger","und"," it "]})");
    EXPECT_EQ(p.readingLanguages, (std::vector<std::string> { "en", "fr-CA", "de", "it" }));

    // Seven valid tags are cut to the first five.
    std::vector<std::string> seven { "en", "de", "fr", "it", "es", "ja", "ko" };
    EXPECT_EQ(normalize_reading_languages(seven), (std::vector<std::string> { "en", "de", "fr", "it", "es" }));

    // The valid tag sits at position 101, behind 100 refused ones, and is not reached: the number
    // of inputs examined is limited too, not just the number kept.
    std::vector<std::string> late(100, "qq");
    late.push_back("en");
    EXPECT_TRUE(normalize_reading_languages(late).empty());
}

TEST(Prefs, WriterOrderAndRoundTrip)
{
    Prefs p = default_prefs();
    // Compared as text because parsing would hide a change in member order.
    EXPECT_EQ(prefs_reply_text(p),
        R"({"language":"en","theme":"system","uiScale":"compact","uiFont":"instrument","startView":"library",)"
        R"("doubleClick":"read","notifications":true,"lastSection":"general","updateCheck":true,)"
        R"("addonUpdatesAsk":false,"addonsFromFile":false,"readingLanguages":[],"mcpAccess":"off",)"
        R"("mcpShareNotes":false,"mcpScope":"all","playfulStatsName":true,"clothCover":"missing","showRatings":false})");
    // These values differ from the defaults, so a key that was lost in writing or reading would
    // show up as a mismatch.
    p.language = UiLanguage::PtBr;
    p.theme = Theme::Dark;
    p.readingLanguages = { "en", "zh-Hant-TW" };
    p.showRatings = true;
    EXPECT_EQ(read_prefs(Json::parse(prefs_reply_text(p))), p);
    // The event payload is value-built: same members, byte order of the keys.
    auto payload = prefs_event_payload(p);
    EXPECT_EQ(payload.size(), 18u);
    // In byte order, capital U sorts before small s, which puts addonUpdatesAsk ahead of
    // addonsFromFile.
    EXPECT_EQ(payload.begin().key(), "addonUpdatesAsk");
    EXPECT_EQ(payload["language"], "pt-BR");
}

TEST(Prefs, ArgumentsAreReadStrictly)
{
    // An empty return value means success. Keys absent from the argument end up at their defaults
    // in out.
    Prefs out;
    EXPECT_FALSE(read_prefs_arg(Json::parse(R"({"theme":"dark"})"), out).has_value());
    Prefs want = default_prefs();
    want.theme = Theme::Dark;
    EXPECT_EQ(out, want);

    // Wrong case, wrong type, null, a mixed list and a non-object are all errors here, where
    // read_prefs would quietly use defaults.
    for (const char* bad : { R"({"theme":"Dark"})", R"({"language":"pt-br"})", R"({"notifications":1})",
             R"({"theme":null})", R"({"readingLanguages":["en",1]})", R"([])" })
        EXPECT_TRUE(read_prefs_arg(Json::parse(bad), out).has_value()) << bad;

    // The loop above already showed that this input yields an error. The message names the key
    // first, then the rejected value and the accepted spellings.
    auto e = read_prefs_arg(Json::parse(R"({"theme":"Dark"})"), out);
    EXPECT_EQ(e->reason, "theme: unknown variant `Dark`, expected one of `system`, `light`, `dark`");
}
