/*
 * Pins the exact JSON text that the shared event records, enumerations, nullable fields and notes
 * by language produce. Records go through to_value twice, once into Json, which sorts its keys,
 * and once into OrderedJson, which keeps the order they were put in, and json_write turns either
 * into text. The expected strings are compared whole, so a renamed key, a moved field or a null in
 * place of a left-out key fails a test. The tests share no state and can run in any order.
 */
#include "app/events/SharedRecords.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace app::events;
using platform::Json;
using platform::OrderedJson;

namespace {

// A record's own field order cannot show in this form: NetworkInterface declares name first, yet
// its sorted text begins with ip.
template <class R>
std::string sorted_text(const R& r)
{
    return platform::json_write(to_value<Json>(r));
}

// Keys come out in the order to_value put them, so this is the form that notices two fields
// changing places.
template <class R>
std::string declared_text(const R& r)
{
    return platform::json_write(to_value<OrderedJson>(r));
}

} // namespace

TEST(SharedRecords, BothFormsOfEachRecord)
{
    struct Case {
        const char* name;
        std::string sorted;
        std::string declared;
        const char* want_sorted;
        const char* want_declared;
    };
    ReaderImportReport report { "kobo-1", "Kobo", 2, 3, 1, { "pdf", "txt" }, 4, "2024-05-01T09:30:00.000Z" };
    // The copy differs in finishedAt alone, so its two expected texts show that an empty value
    // drops the key instead of writing null.
    ReaderImportReport unfinished = report;
    unfinished.finishedAt.reset();
    // The convert failure's id, 18446744073709551615, is 2^64 - 1: a signed 64-bit field would
    // turn it into -1 and a double would round it. The export failure's book, -7, needs a signed
    // field in the same way.
    const Case cases[] = {
        { "interface", sorted_text(NetworkInterface { "wlan0", "192.168.1.4", true, false }),
            declared_text(NetworkInterface { "wlan0", "192.168.1.4", true, false }),
            R"({"ip":"192.168.1.4","isVirtual":false,"isWifi":true,"name":"wlan0"})",
            R"({"name":"wlan0","ip":"192.168.1.4","isWifi":true,"isVirtual":false})" },
        { "lock holder", sorted_text(LockHolder { "DESK", true }), declared_text(LockHolder { "DESK", true }),
            R"({"computer":"DESK","sameComputer":true})", R"({"computer":"DESK","sameComputer":true})" },
        { "reader report", sorted_text(report), declared_text(report),
            R"({"alikeLeft":2,"device":"kobo-1","finishedAt":"2024-05-01T09:30:00.000Z","gone":4,"name":"Kobo","store":3,"unread":1,"unreadKinds":["pdf","txt"]})",
            R"({"device":"kobo-1","name":"Kobo","alikeLeft":2,"store":3,"unread":1,"unreadKinds":["pdf","txt"],"gone":4,"finishedAt":"2024-05-01T09:30:00.000Z"})" },
        { "reader report without finish", sorted_text(unfinished), declared_text(unfinished),
            R"({"alikeLeft":2,"device":"kobo-1","gone":4,"name":"Kobo","store":3,"unread":1,"unreadKinds":["pdf","txt"]})",
            R"({"device":"kobo-1","name":"Kobo","alikeLeft":2,"store":3,"unread":1,"unreadKinds":["pdf","txt"],"gone":4})" },
        { "export failure", sorted_text(ExportFailure { -7, "Dune", "export.denied" }),
            declared_text(ExportFailure { -7, "Dune", "export.denied" }),
            R"({"book":-7,"code":"export.denied","title":"Dune"})", R"({"book":-7,"title":"Dune","code":"export.denied"})" },
        { "convert failure", sorted_text(ConvertFailure { 18446744073709551615ull, 3, "Emma", ConvertTarget::Azw3, "azw3.too_large" }),
            declared_text(ConvertFailure { 18446744073709551615ull, 3, "Emma", ConvertTarget::Azw3, "azw3.too_large" }),
            R"({"book":3,"code":"azw3.too_large","id":18446744073709551615,"target":"azw3","title":"Emma"})",
            R"({"id":18446744073709551615,"book":3,"title":"Emma","target":"azw3","code":"azw3.too_large"})" },
        { "voice update", sorted_text(VoiceUpdateProgress { 100, 40, true }), declared_text(VoiceUpdateProgress { 100, 40, true }),
            R"({"got":40,"rejected":true,"total":100})", R"({"total":100,"got":40,"rejected":true})" },
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a mismatch, so one run reports each differing row, and
        // the name tells which it was.
        EXPECT_EQ(c.sorted, c.want_sorted) << c.name;
        EXPECT_EQ(c.declared, c.want_declared) << c.name;
    }
}

TEST(SharedRecords, EnumerationTextsAndStrayValues)
{
    struct Case {
        // A view owns nothing, so text_of has to return text that outlives the building of the
        // table, as a literal does.
        std::string_view got;
        std::string_view want;
    };
    const Case cases[] = {
        { text_of(ReadOnlyReason::NewerVersion), "newer_version" },
        { text_of(JobState::Interrupted), "interrupted" },
        { text_of(JobState::Finished), "finished" },
        { text_of(ConvertTarget::Kepub), "kepub" },
        { text_of(CaptionButton::Close), "close" },
        { text_of(ReadingStatus::SetAside), "set_aside" },
        { text_of(UpdateProblem::CantReplace), "cant_replace" },
        { text_of(McpMode::ReadAndOrganize), "read_and_organize" },
        { text_of(ContentScope::Zerez), "zerez" },
        { text_of(ClothCoverMode::MissingAndTiny), "missing_and_tiny" },
        { text_of(SettingsSection::Voices), "voices" },
        // A byte outside the table falls back to the first text.
        { text_of(static_cast<ReadingStatus>(9)), "unread" },
        { text_of(static_cast<ContentScope>(200)), "all" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(SharedRecords, NumbersAndNullables)
{
    Json o = Json::object();
    // JSON has no number for NaN or infinity, so put_number is expected to write null for both.
    put_number(o, "nan", std::nan(""));
    put_number(o, "inf", std::numeric_limits<float>::infinity());
    put_number(o, "whole", 2.0);
    // 0.5 is exact in a float, so widening it to double cannot add digits; 0.1f would come out as
    // 0.10000000149011612.
    put_number(o, "half", 0.5f);
    put_nullable_enum(o, "hover", std::optional<CaptionButton> {});
    put_nullable_enum(o, "pressed", std::optional<CaptionButton> { CaptionButton::Maximize });
    // An empty optional text leaves its key out, while the empty enumeration above keeps its key
    // with null.
    put_opt_text(o, "absent", std::nullopt);
    EXPECT_TRUE(o["nan"].is_null());
    EXPECT_TRUE(o["inf"].is_null());
    EXPECT_EQ(platform::json_write(o), R"({"half":0.5,"hover":null,"inf":null,"nan":null,"pressed":"maximize","whole":2.0})");
}

TEST(SharedRecords, NotesByLanguage)
{
    // Given as en, de, fr and expected as de, en, fr: OrderedJson sorts nothing, so the order must
    // be settled before the keys are put in. The empty French list stays as [] and is not dropped.
    NoteTexts notes { { "en", { "Faster import", "Fixes" } }, { "de", { "Schneller" } }, { "fr", {} } };
    OrderedJson o = OrderedJson::object();
    put_notes(o, "notes", notes);
    EXPECT_EQ(platform::json_write(o), R"({"notes":{"de":["Schneller"],"en":["Faster import","Fixes"],"fr":[]}})");
}
