/*
 * Converts the preferences record to and from JSON. for_each_field is the hub: it hands each
 * listed field with its key to a generic callback, and the two readers and the writer are such
 * callbacks, branching on the field's type. read_prefs is the lenient reader for stored data and
 * keeps a default where a value does not fit; read_prefs_arg is the strict one for command
 * arguments and answers with a reason. Both pass the reading languages through
 * normalize_reading_languages, so either yields canonical tags without duplicates.
 */
#include "app/settings/Prefs.h"

#include <algorithm>
#include <stdexcept>

#include "app/settings/LangTag.h"

namespace app::settings {

namespace {

// These spellings are what the JSON holds for the enums, so renaming one makes values stored under
// the old text unknown. decode_enum also quotes them in this order in its message.
constexpr std::array<std::string_view, 10> kUiLanguage { "en", "de", "es", "fr", "it", "pt-BR", "ru", "ja", "ko", "system" };
constexpr std::array<std::string_view, 3> kTheme { "system", "light", "dark" };
constexpr std::array<std::string_view, 3> kUiScale { "compact", "normal", "large" };
constexpr std::array<std::string_view, 3> kUiFont { "instrument", "inter", "system" };
constexpr std::array<std::string_view, 2> kStartView { "library", "continue" };
constexpr std::array<std::string_view, 2> kDoubleClick { "details", "read" };
constexpr std::array<std::string_view, 7> kSection { "general", "library", "reader", "ai", "updates", "voices", "about" };
constexpr std::array<std::string_view, 3> kMcpMode { "off", "read", "read_and_organize" };
constexpr std::array<std::string_view, 3> kScope { "all", "zerez", "comics" };
constexpr std::array<std::string_view, 3> kCloth { "off", "missing", "missing_and_tiny" };

// A value of another type, such as 1 or "true", leaves out as it was.
void read_bool_lenient(const platform::Json& v, bool& out)
{
    if (v.is_boolean())
        out = v.get<bool>();
}

// Where a key is applied both leniently (stored file) and strictly
// (command argument), one table lists the fields once.
template <class F>
void for_each_field(Prefs& p, F&& f)
{
    // Fields are visited in this order, which sets the order in which keys are added on writing
    // and which of several bad values read_prefs_arg reports. A field left out here would be
    // neither read nor written.
    f("language", p.language);
    f("theme", p.theme);
    f("uiScale", p.uiScale);
    f("uiFont", p.uiFont);
    f("startView", p.startView);
    f("doubleClick", p.doubleClick);
    f("notifications", p.notifications);
    f("lastSection", p.lastSection);
    f("updateCheck", p.updateCheck);
    f("addonUpdatesAsk", p.addonUpdatesAsk);
    f("addonsFromFile", p.addonsFromFile);
    f("readingLanguages", p.readingLanguages);
    f("mcpAccess", p.mcpAccess);
    f("mcpShareNotes", p.mcpShareNotes);
    f("mcpScope", p.mcpScope);
    f("playfulStatsName", p.playfulStatsName);
    f("clothCover", p.clothCover);
    f("showRatings", p.showRatings);
}

template <class F>
void for_each_field(const Prefs& p, F&& f)
{
    // The cast selects the overload above; without it this function would call itself without end.
    // The inner callback takes each field as const, so nothing is modified through it.
    for_each_field(const_cast<Prefs&>(p), [&](std::string_view key, const auto& v) { f(key, v); });
}

// Booleans, numbers and strings are described with their value, containers by kind alone: 5 reads
// as an integer with its digits, a list just as a sequence. An object ends in the default branch.
std::string json_kind(const platform::Json& v)
{
    switch (v.type()) {
    case platform::Json::value_t::null:
        return "null";
    case platform::Json::value_t::boolean:
        return "boolean `" + v.dump() + "`";
    case platform::Json::value_t::string:
        return "string " + v.dump();
    case platform::Json::value_t::number_integer:
    case platform::Json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case platform::Json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case platform::Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

// Returns the reason for a refusal, or nothing on success, and writes out only on success. For a
// Theme, "blue" is reported as an unknown variant, followed by system, light and dark as the
// expected ones.
template <class E>
std::optional<std::string> decode_enum(const platform::Json& v, E& out)
{
    if (!v.is_string())
        return "invalid type: " + json_kind(v) + ", expected a string";
    const auto& text = v.get_ref<const std::string&>();
    if (auto e = enum_from_text<E>(text)) {
        out = *e;
        return std::nullopt;
    }
    std::string expected;
    for (auto t : enum_texts<E>())
        expected += (expected.empty() ? "`" : ", `") + std::string(t) + "`";
    return "unknown variant `" + text + "`, expected one of " + expected;
}

template <class E>
void throw_on(std::optional<std::string> reason)
{
    if (reason)
        throw std::invalid_argument(*reason);
}

} // namespace

// The spans refer to constexpr arrays at namespace scope, so they stay valid for the whole run.
template <>
std::span<const std::string_view> enum_texts<UiLanguage>() { return kUiLanguage; }
template <>
std::span<const std::string_view> enum_texts<Theme>() { return kTheme; }
template <>
std::span<const std::string_view> enum_texts<UiScale>() { return kUiScale; }
template <>
std::span<const std::string_view> enum_texts<UiFont>() { return kUiFont; }
template <>
std::span<const std::string_view> enum_texts<StartView>() { return kStartView; }
template <>
std::span<const std::string_view> enum_texts<DoubleClickAction>() { return kDoubleClick; }
template <>
std::span<const std::string_view> enum_texts<SettingsSection>() { return kSection; }
template <>
std::span<const std::string_view> enum_texts<McpMode>() { return kMcpMode; }
template <>
std::span<const std::string_view> enum_texts<ContentScope>() { return kScope; }
template <>
std::span<const std::string_view> enum_texts<ClothCoverMode>() { return kCloth; }

Prefs default_prefs() { return Prefs {}; }

// Keeps the order of first appearance and compares tags after normalizing them, so "en_us",
// "EN-US" and "eng" give "en-US" and "en".
std::vector<std::string> normalize_reading_languages(std::span<const std::string> entries)
{
    std::vector<std::string> out;
    std::size_t looked = 0;
    for (const auto& entry : entries) {
        // Refused entries count towards this limit too, which bounds the work on a long list
        // without usable tags.
        if (looked++ == kReadingLanguagesLooked)
            break;
        auto tag = normalize_language_tag(entry);
        if (!tag)
            continue;
        // The list is full, so no later entry could change it.
        if (out.size() == kMaxReadingLanguages)
            break;
        if (std::find(out.begin(), out.end(), *tag) == out.end())
            out.push_back(std::move(*tag));
    }
    return out;
}

// Anything but an object gives the defaults, and so does a key that is absent.
Prefs read_prefs(const platform::Json& value)
{
    Prefs p = default_prefs();
    if (value.is_object()) {
        for_each_field(p, [&](std::string_view key, auto& field) {
            auto it = value.find(key);
            if (it == value.end())
                return;
            using T = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<T, bool>) {
                read_bool_lenient(*it, field);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                if (!it->is_array())
                    return;
                // Filled on the side, so that one entry that is not a string drops the whole list
                // and the default stays, rather than half a list.
                std::vector<std::string> list;
                for (const auto& e : *it) {
                    if (!e.is_string())
                        return;
                    list.push_back(e.get<std::string>());
                }
                field = std::move(list);
            } else {
                read_enum_lenient(*it, field);
            }
        });
    }
    p.readingLanguages = normalize_reading_languages(p.readingLanguages);
    return p;
}

// Absent keys take their defaults, not the values out had before, and unknown keys are ignored.
// The work is done on a local record, so out changes only when the whole argument was accepted.
std::optional<PrefsArgError> read_prefs_arg(const platform::Json& value, Prefs& out)
{
    if (!value.is_object())
        return PrefsArgError { "invalid type: " + json_kind(value) + ", expected struct Prefs" };
    Prefs p = default_prefs();
    std::optional<std::string> reason;
    for_each_field(p, [&](std::string_view key, auto& field) {
        // The walk over the fields cannot be left early; after a failure the remaining calls do
        // nothing, which keeps the first reason.
        if (reason)
            return;
        auto it = value.find(key);
        if (it == value.end())
            return;
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, bool>) {
            if (!it->is_boolean())
                reason = "invalid type: " + json_kind(*it) + ", expected a boolean";
            else
                field = it->template get<bool>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (!it->is_array()) {
                reason = "invalid type: " + json_kind(*it) + ", expected a sequence";
                return;
            }
            std::vector<std::string> list;
            for (const auto& e : *it) {
                if (!e.is_string()) {
                    reason = "invalid type: " + json_kind(e) + ", expected a string";
                    return;
                }
                list.push_back(e.template get<std::string>());
            }
            field = std::move(list);
        } else {
            reason = decode_enum(*it, field);
        }
        if (reason)
            *reason = std::string(key) + ": " + *reason;
    });
    if (reason)
        return PrefsArgError { *reason };
    p.readingLanguages = normalize_reading_languages(p.readingLanguages);
    out = std::move(p);
    return std::nullopt;
}

namespace {

// J lets the same code fill either JSON type, so the reply and the event carry the same keys and
// values. Enums are written as their text.
template <class J>
J build_prefs(const Prefs& prefs)
{
    J o = J::object();
    for_each_field(prefs, [&](std::string_view key, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, bool>)
            o[std::string(key)] = field;
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            o[std::string(key)] = J(field);
        else
            o[std::string(key)] = std::string(enum_text(field));
    });
    return o;
}

} // namespace

platform::OrderedJson write_prefs(const Prefs& prefs) { return build_prefs<platform::OrderedJson>(prefs); }

std::string prefs_reply_text(const Prefs& prefs) { return platform::json_write(write_prefs(prefs)); }

platform::Json prefs_event_payload(const Prefs& prefs) { return build_prefs<platform::Json>(prefs); }

// A from_json hook returns nothing, so a refusal has to leave as an exception.
void from_json(const platform::Json& j, UiLanguage& v) { throw_on<UiLanguage>(decode_enum(j, v)); }
void from_json(const platform::Json& j, Theme& v) { throw_on<Theme>(decode_enum(j, v)); }
void from_json(const platform::Json& j, UiScale& v) { throw_on<UiScale>(decode_enum(j, v)); }
void from_json(const platform::Json& j, SettingsSection& v) { throw_on<SettingsSection>(decode_enum(j, v)); }

// Goes through the strict reader, so v is unchanged when this throws.
void from_json(const platform::Json& j, Prefs& v)
{
    if (auto e = read_prefs_arg(j, v))
        throw std::invalid_argument(e->reason);
}

} // namespace app::settings
