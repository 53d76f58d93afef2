#include "reader/Protection.h"

#include "reader/BookPath.h"
#include "reader/DocumentParser.h"
#include "reader/Text.h"
#include "reader/UuidUrn.h"

#include <openssl/evp.h>

namespace reader {

bool has_protection_marker(const BookArchive& archive)
{
    for (auto marker : kProtectionMarkers)
        if (archive.find(marker))
            return true;
    return false;
}

ReaderResult<EncryptionMap> parse_encryption_xml(ByteView bytes, const ReaderLimits& limits)
{
    DocElement root = ZB_TRY(parse_book_xml(bytes, limits));
    if (!collect_elements(root, "EncryptedKey").empty())
        return platform::err(ReaderError::drm);
    EncryptionMap map;
    for (const DocElement* data : collect_elements(root, "EncryptedData")) {
        auto methods = collect_elements(*data, "EncryptionMethod");
        if (methods.empty())
            return platform::err(ReaderError::drm);
        const std::string* algorithm = methods.front()->attribute("Algorithm");
        if (!algorithm)
            return platform::err(ReaderError::drm);
        std::string_view alg = trim_space(*algorithm);
        FontObfuscation method;
        if (alg == kIdpfFontAlgorithm)
            method = FontObfuscation::idpf;
        else if (alg == kAdobeFontAlgorithm)
            method = FontObfuscation::adobe;
        else
            return platform::err(ReaderError::drm);
        for (const DocElement* ref : collect_elements(*data, "CipherReference")) {
            const std::string* uri = ref->attribute("URI");
            if (!uri)
                continue;
            // References here are relative to the archive root, not META-INF/.
            if (auto path = resolve_href("", href_strip_fragment(trim_space(*uri))))
                map.insert_or_assign(std::move(*path), method);
        }
    }
    return map;
}

FontKeys derive_font_keys(const PackageDocument& package)
{
    FontKeys keys;
    if (package.unique_identifier) {
        std::string text;
        for (char c : *package.unique_identifier)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                text.push_back(c);
        std::array<std::uint8_t, 20> digest {};
        unsigned int len = 0;
        if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha1(), nullptr) == 1 && len == 20)
            keys.idpf = digest;
    }
    auto take_adobe = [&](const std::string& candidate) {
        if (!keys.adobe)
            if (auto uuid = parse_uuid_urn(candidate))
                keys.adobe = *uuid;
    };
    if (package.unique_identifier)
        take_adobe(*package.unique_identifier);
    for (const auto& id : package.identifiers)
        take_adobe(id);
    return keys;
}

} // namespace reader
