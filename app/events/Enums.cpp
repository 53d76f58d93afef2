/*
 * Gives the shared enumerations their written texts by using each value as an index: those defined
 * in Enums.h look in the tables below through text_in, the preference ones in the tables that
 * settings::enum_texts returns.
 */
#include "app/events/Enums.h"

#include <span>

namespace app::events {

namespace {

template <class E>
std::string_view settings_text(E v)
{
    std::span<const std::string_view> texts = settings::enum_texts<E>();
    auto i = static_cast<std::size_t>(v);
    // Same fallback as text_in: a value past the end gives the first text, so a settings table
    // needs at least one.
    return i < texts.size() ? texts[i] : texts[0];
}

// The order must follow the enumerators: JobState::Cancelled is 4 and reads kJob[4], "cancelled".
// Swapping two texts would still compile and write the wrong one.
constexpr std::array<std::string_view, 3> kReadOnly { "requested", "newer_version", "damaged" };
constexpr std::array<std::string_view, 6> kJob { "idle", "running", "paused", "interrupted", "cancelled", "finished" };
constexpr std::array<std::string_view, 3> kTarget { "epub", "kepub", "azw3" };
constexpr std::array<std::string_view, 3> kButton { "minimize", "maximize", "close" };
constexpr std::array<std::string_view, 4> kReading { "unread", "reading", "finished", "set_aside" };
constexpr std::array<std::string_view, 3> kProblem { "not_zolvas", "no_install", "cant_replace" };

} // namespace

std::string_view text_of(ReadOnlyReason v) { return text_in(kReadOnly, v); }
std::string_view text_of(JobState v) { return text_in(kJob, v); }
std::string_view text_of(ConvertTarget v) { return text_in(kTarget, v); }
std::string_view text_of(CaptionButton v) { return text_in(kButton, v); }
std::string_view text_of(ReadingStatus v) { return text_in(kReading, v); }
std::string_view text_of(UpdateProblem v) { return text_in(kProblem, v); }
std::string_view text_of(ClothCoverMode v) { return settings_text(v); }
std::string_view text_of(ContentScope v) { return settings_text(v); }
std::string_view text_of(McpMode v) { return settings_text(v); }
std::string_view text_of(SettingsSection v) { return settings_text(v); }

} // namespace app::events
