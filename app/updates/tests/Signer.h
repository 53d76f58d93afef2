/*
 * Makes a fresh Ed25519 key pair and writes its public key and signatures in minisign's text
 * layout, wrapped in one more layer of base64. The constructor fills the keys and the id once;
 * config_pubkey() and sign() only read them, so both texts carry the same id.
 */
#pragma once
// Signs test fixtures the way minisign does, with a key made for the test.

#include <cstring>
#include <string>

#include <sodium.h>

#include "app/updates/Minisign.h"

namespace app::updates::testing {

class TestKey {
public:
    TestKey()
    {
        (void)sodium_init();
        // Needs libsodium initialised first; sodium_init may run again for a second key without
        // effect.
        crypto_sign_keypair(m_pk, m_sk);
        randombytes_buf(m_id, sizeof m_id);
    }

    // What the updater settings carry: base64 of the public-key file.
    std::string config_pubkey() const
    {
        // 2 + 8 + 32 = 42 bytes: the mark, the id and the public key.
        std::string raw = "Ed" + bytes(m_id, 8) + bytes(m_pk, 32);
        return base64_encode("untrusted comment: minisign public key\n" + base64_encode(raw) + "\n");
    }

    // A release's signature: base64 of the signature file.
    std::string sign(const std::string& data, const std::string& trusted_comment, bool prehashed = true) const
    {
        unsigned char sig[64];
        if (prehashed) {
            unsigned char digest[64];
            // In this form the signature covers the 64-byte BLAKE2b digest, not the data itself.
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, m_sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), m_sk);
        }
        // The second signature covers the first one plus the comment, so neither can be swapped
        // alone.
        std::string global_input = bytes(sig, 64) + trusted_comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()), global_input.size(), m_sk);
        // The mark tells the reader which form was signed: ED for the digest, Ed for the data.
        std::string line = std::string(prehashed ? "ED" : "Ed") + bytes(m_id, 8) + bytes(sig, 64);
        std::string file = "untrusted comment: signature from a test key\n" + base64_encode(line) + "\ntrusted comment: "
            + trusted_comment + "\n" + base64_encode(bytes(global, 64)) + "\n";
        return base64_encode(file);
    }

private:
    static std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

    unsigned char m_pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_sk[crypto_sign_SECRETKEYBYTES];
    unsigned char m_id[8];
};

} // namespace app::updates::testing
