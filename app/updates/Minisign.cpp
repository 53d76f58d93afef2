/*
 * Decodes minisign keys and signatures that are themselves wrapped in base64, and checks a package
 * against them. Decoding peels two layers: the outer base64 gives a text file, whose lines are
 * split and decoded one by one into fixed-size fields. Verification checks the package signature
 * first, then the one over the trusted comment. The signed version is read from that comment, so
 * it can be relied on only after verification has succeeded.
 */
#include "app/updates/Minisign.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <sodium.h>

namespace app::updates {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxCommentBytes = 1024;

// libsodium must be initialised before use, so the functions that call it directly run this first.
// call_once makes threads that arrive together wait until it is done.
void sodium_ready()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)sodium_init(); });
}

platform::Result<void, MinisignError> fail(MinisignFault f, std::string m)
{
    return platform::err(MinisignError { f, std::move(m) });
}

// Splits text into lines at "\n", dropping a "\r" before it.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into text, which must outlive them. A final newline adds no empty line:
    // "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

} // namespace

std::optional<std::string> base64_decode(std::string_view text)
{
    sodium_ready();
    // An upper bound, cut to the real length below: 56 characters reserve 56 / 4 * 3 + 3 = 45
    // bytes for a 42-byte result.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium stops at a foreign character without reporting
    // an error. Comparing that pointer with the end of the text turns such a partial decode into a
    // failure.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
            &len, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes)
{
    sodium_ready();
    // The encoded length counts the NUL: 42 bytes need 57 characters, cut to 56 below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

platform::Result<MinisignKey, MinisignError> decode_minisign_key(std::string_view base64_file)
{
    auto file = base64_decode(base64_file);
    if (!file)
        return platform::err(MinisignError { MinisignFault::Decode, "the public key is not base64 text" });
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
        return platform::err(MinisignError { MinisignFault::Decode, "the public key is not a minisign key file" });
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key; the fixed offsets
    // copied below rely on this size.
    if (!raw || raw->size() != 42)
        return platform::err(MinisignError { MinisignFault::Decode, "the public key line is malformed" });
    if (raw->compare(0, 2, "Ed") != 0)
        return platform::err(MinisignError { MinisignFault::Algorithm, "the public key's algorithm is not Ed25519" });
    MinisignKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.public_key.data(), raw->data() + 10, 32);
    return k;
}

platform::Result<MinisignSignature, MinisignError> decode_minisign_signature(std::string_view base64_file)
{
    auto file = base64_decode(base64_file);
    if (!file)
        return platform::err(MinisignError { MinisignFault::Decode, "the signature is not base64 text" });
    auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return platform::err(MinisignError { MinisignFault::Decode, "the signature is not in the minisign format" });
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The global
    // signature is a bare 64 bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return platform::err(MinisignError { MinisignFault::Decode, "the signature lines are malformed" });
    MinisignSignature s;
    if (raw->compare(0, 2, "ED") == 0)
        s.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0)
        return platform::err(MinisignError { MinisignFault::Algorithm, "unsupported signature algorithm" });
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    // Kept exactly as it stands after the prefix, since the global signature covers these bytes.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    if (s.trusted_comment.size() > kMaxCommentBytes)
        return platform::err(MinisignError { MinisignFault::Decode, "the trusted comment is too long" });
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

platform::Result<void, MinisignError> minisign_verify(
    const MinisignKey& key, const MinisignSignature& sig, std::string_view data)
{
    sodium_ready();
    // Compared first, so that a signature made with another key is reported as WrongKey and not as
    // a mismatch.
    if (key.key_id != sig.key_id)
        return fail(MinisignFault::WrongKey, "the signature was made with another key");
    const auto* pk = key.public_key.data();
    int bad = 0;
    if (sig.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, pk);
    } else {
        bad = crypto_sign_verify_detached(
            sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk);
    }
    if (bad)
        return fail(MinisignFault::Mismatch, "the signature does not match the package");
    // The signed message is the 64 signature bytes followed by the comment, so a 20-byte comment
    // makes 84 bytes. A comment moved over from another signature fails here.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
            global.size(), pk))
        return fail(MinisignFault::Mismatch, "the trusted comment's signature does not match");
    return {};
}

std::optional<std::string> signed_version(const MinisignSignature& sig)
{
    std::string_view rest = sig.trusted_comment;
    while (!rest.empty()) {
        auto sep = rest.find_first_of(" \t");
        auto field = rest.substr(0, sep);
        // "version:" is 8 characters, so a field with nothing after it is passed over. In "file:a
        // version:2.4.1" the first field is skipped and "2.4.1" returned; the first match wins.
        if (field.starts_with("version:") && field.size() > 8)
            return std::string(field.substr(8));
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    return std::nullopt;
}

} // namespace app::updates
