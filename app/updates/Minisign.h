#pragma once
// minisign public keys and signatures, checked with libsodium: Ed25519 over
// the data ("Ed") or over its BLAKE2b-512 digest ("ED"), plus the global
// signature that binds the trusted comment, which names the signed version.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace app::updates {

enum class MinisignFault : std::uint8_t {
    Decode, // not base64, or not minisign's layout
    Algorithm, // an algorithm this program does not know
    WrongKey, // made with another key than the configured one
    Mismatch, // the signature does not match the data or the comment
};

struct MinisignError {
    MinisignFault fault;
    std::string message;
};

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> public_key {};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// The configured key: base64 of a minisign public-key file.
platform::Result<MinisignKey, MinisignError> decode_minisign_key(std::string_view base64_file);
// A release's signature: base64 of a minisign signature file.
platform::Result<MinisignSignature, MinisignError> decode_minisign_signature(std::string_view base64_file);

// Checks both signatures; the data is the package as downloaded.
platform::Result<void, MinisignError> minisign_verify(
    const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

// The version named by a "version:<text>" field of the trusted comment
// (fields are separated by spaces or tabs), if any.
std::optional<std::string> signed_version(const MinisignSignature& sig);

// Standard base64 with padding, no white space.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

} // namespace app::updates
