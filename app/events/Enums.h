#pragma once
// Enumerations that several payloads and replies share, held as one byte and
// written as their texts. A value outside its table is written as the first
// text, so a stray byte never breaks a payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "app/events/Members.h"
#include "app/settings/Prefs.h"

namespace app::events {

// The preference enumerations are the settings file's own.
using settings::ClothCoverMode;
using settings::ContentScope;
using settings::McpMode;
using settings::SettingsSection;

enum class ReadOnlyReason : std::uint8_t { Requested, NewerVersion, Damaged };
enum class JobState : std::uint8_t { Idle, Running, Paused, Interrupted, Cancelled, Finished };
enum class ConvertTarget : std::uint8_t { Epub, Kepub, Azw3 };
enum class CaptionButton : std::uint8_t { Minimize, Maximize, Close };
enum class ReadingStatus : std::uint8_t { Unread, Reading, Finished, SetAside };
enum class UpdateProblem : std::uint8_t { NotZolvas, NoInstall, CantReplace };

template <class E, std::size_t N>
constexpr std::string_view text_in(const std::array<std::string_view, N>& texts, E v)
{
    auto i = static_cast<std::size_t>(v);
    return i < N ? texts[i] : texts[0];
}

std::string_view text_of(ReadOnlyReason v);
std::string_view text_of(JobState v);
std::string_view text_of(ConvertTarget v);
std::string_view text_of(CaptionButton v);
std::string_view text_of(ReadingStatus v);
std::string_view text_of(UpdateProblem v);
std::string_view text_of(ClothCoverMode v);
std::string_view text_of(ContentScope v);
std::string_view text_of(McpMode v);
std::string_view text_of(SettingsSection v);

template <JsonObject J, class E>
    requires std::is_enum_v<E>
void put_enum(J& o, std::string_view key, E v)
{
    put_text(o, key, text_of(v));
}

template <JsonObject J, class E>
    requires std::is_enum_v<E>
void put_opt_enum(J& o, std::string_view key, const std::optional<E>& v)
{
    if (v)
        put_enum(o, key, *v);
}

// Always written: null stands for no value.
template <JsonObject J, class E>
    requires std::is_enum_v<E>
void put_nullable_enum(J& o, std::string_view key, const std::optional<E>& v)
{
    if (v)
        put_enum(o, key, *v);
    else
        o[std::string(key)] = nullptr;
}

} // namespace app::events
