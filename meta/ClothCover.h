#pragma once
// Generated "cloth" covers for books that leave the library without a cover
// of their own: a tinted woven cloth with a spine band, a stamped double
// frame, the initial, the title, the series and the author, as a JPEG.
// The same input always gives the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meta {

inline constexpr std::uint32_t kClothWidth = 1200;
inline constexpr std::uint32_t kClothHeight = 1800;
inline constexpr int kClothQuality = 85;

struct ClothCoverText {
    std::string title;  // as stored, untrimmed
    std::string author; // the first author, or empty
    std::string series; // empty, the name, or "name · index"
};

// The series text of ClothCoverText: the trimmed name, then " · " and the
// index when it is finite (whole numbers without decimals).
[[nodiscard]] std::string cloth_series_text(std::string_view name, std::optional<double> index);

// The embedded font writes at least half of the text's letters and digits.
[[nodiscard]] bool cover_font_fits_text(std::string_view text);

// The palette entry (0 to 7) of a title.
[[nodiscard]] std::uint32_t cloth_palette_index(std::string_view title);

[[nodiscard]] std::vector<std::uint8_t> draw_cloth_cover(const ClothCoverText& text);

} // namespace meta
