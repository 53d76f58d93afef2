#pragma once
// Copy-protected books and obfuscated fonts. A book is protected when its
// archive holds a protection marker file, or when META-INF/encryption.xml
// encrypts anything other than fonts. Fonts obfuscated by the IDPF or Adobe
// method are listed with their method, and the keys that undo them come from
// the package's identifiers.

#include "reader/BookArchive.h"
#include "reader/Bytes.h"
#include "reader/Error.h"
#include "reader/Limits.h"
#include "reader/Package.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace reader {

// Looked up by exact name; their content is never read.
inline constexpr std::array<std::string_view, 3> kProtectionMarkers = {
    "META-INF/rights.xml",
    "META-INF/license.lcpl",
    "META-INF/sinf.xml",
};

inline constexpr std::string_view kIdpfFontAlgorithm = "http://www.idpf.org/2008/embedding";
inline constexpr std::string_view kAdobeFontAlgorithm = "http://ns.adobe.com/pdf/enc#RC";

bool has_protection_marker(const BookArchive& archive);

enum class FontObfuscation : std::uint8_t {
    none,
    idpf,
    adobe,
};

// Book path (exact) to the method that obfuscates it.
using EncryptionMap = std::unordered_map<std::string, FontObfuscation>;

// drm when the list holds an EncryptedKey, or an EncryptedData whose first
// EncryptionMethod is missing or names anything but the two font methods.
[[nodiscard]] ReaderResult<EncryptionMap> parse_encryption_xml(ByteView bytes, const ReaderLimits& limits);

struct FontKeys {
    std::optional<std::array<std::uint8_t, 20>> idpf;  // SHA-1 of the unique identifier without spaces
    std::optional<std::array<std::uint8_t, 16>> adobe; // the first "urn:uuid:" identifier's bytes
};

FontKeys derive_font_keys(const PackageDocument& package);

} // namespace reader
