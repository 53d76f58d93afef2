#pragma once
// The user's preferences: one definition of their keys, value texts and
// defaults, shared by settings.json, the command answers and the
// settings-changed event.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"

namespace app::settings {

enum class UiLanguage : std::uint8_t { En, De, Es, Fr, It, PtBr, Ru, Ja, Ko, System };
enum class Theme : std::uint8_t { System, Light, Dark };
enum class UiScale : std::uint8_t { Compact, Normal, Large };
enum class UiFont : std::uint8_t { Instrument, Inter, System };
enum class StartView : std::uint8_t { Library, Continue };
enum class DoubleClickAction : std::uint8_t { Details, Read };
enum class SettingsSection : std::uint8_t { General, Library, Reader, Ai, Updates, Voices, About };
enum class McpMode : std::uint8_t { Off, Read, ReadAndOrganize };
enum class ContentScope : std::uint8_t { All, Zerez, Comics };
enum class ClothCoverMode : std::uint8_t { Off, Missing, MissingAndTiny };

// The value texts of each enumeration, in declaration order.
template <class E>
std::span<const std::string_view> enum_texts();

template <class E>
std::string_view enum_text(E value)
{
    return enum_texts<E>()[static_cast<std::size_t>(value)];
}

// Exact match, case included.
template <class E>
std::optional<E> enum_from_text(std::string_view text)
{
    auto texts = enum_texts<E>();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

// Lenient reading of a stored value: a string equal to one of the texts
// gives that value, anything else keeps the caller's default.
template <class E>
void read_enum_lenient(const platform::Json& v, E& out)
{
    if (v.is_string())
        if (auto e = enum_from_text<E>(v.get_ref<const std::string&>()))
            out = *e;
}

inline constexpr std::size_t kMaxReadingLanguages = 5;
inline constexpr std::size_t kReadingLanguagesLooked = 100;

struct Prefs {
    UiLanguage language = UiLanguage::En;
    Theme theme = Theme::System;
    UiScale uiScale = UiScale::Compact;
    UiFont uiFont = UiFont::Instrument;
    StartView startView = StartView::Library;
    DoubleClickAction doubleClick = DoubleClickAction::Read;
    bool notifications = true;
    SettingsSection lastSection = SettingsSection::General;
    bool updateCheck = true;
    bool addonUpdatesAsk = false;
    bool addonsFromFile = false;
    std::vector<std::string> readingLanguages;
    McpMode mcpAccess = McpMode::Off;
    bool mcpShareNotes = false;
    ContentScope mcpScope = ContentScope::All;
    bool playfulStatsName = true;
    ClothCoverMode clothCover = ClothCoverMode::Missing;
    bool showRatings = false;

    bool operator==(const Prefs&) const = default;
};

Prefs default_prefs();

// At most five distinct normalised tags out of the first hundred entries.
std::vector<std::string> normalize_reading_languages(std::span<const std::string> entries);

// The stored `prefs` member, read leniently: every defect leaves the default.
Prefs read_prefs(const platform::Json& value);

// The record as one object with all 18 keys in their fixed order.
platform::OrderedJson write_prefs(const Prefs& prefs);
// Compact text of write_prefs, as the preference commands answer it.
std::string prefs_reply_text(const Prefs& prefs);
// Value-built form for events and command answers (keys in byte order).
platform::Json prefs_event_payload(const Prefs& prefs);

// A command argument read strictly: keys are optional (absent = default),
// a present key of the wrong type or an unlisted text is refused. The
// reading languages come back normalised.
struct PrefsArgError {
    std::string reason;
};
std::optional<PrefsArgError> read_prefs_arg(const platform::Json& value, Prefs& out);

// nlohmann hooks so that command arguments decode strictly into the
// enumerations and the record; a refusal throws with the reason.
void from_json(const platform::Json& j, UiLanguage& v);
void from_json(const platform::Json& j, Theme& v);
void from_json(const platform::Json& j, UiScale& v);
void from_json(const platform::Json& j, SettingsSection& v);
void from_json(const platform::Json& j, Prefs& v);

} // namespace app::settings
