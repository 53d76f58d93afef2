/*
 * Exercises signature decoding and verification, the version named in a signed comment, and
 * version ordering. Signatures come from a TestKey made at run time and go through check(), which
 * decodes key and signature before it verifies the data; the fault that comes back is compared
 * with the expected one. The version tests stop earlier, at decoding or parsing. The tests share
 * no state.
 */
#include "app/updates/Minisign.h"

#include <gtest/gtest.h>

#include "app/updates/Semver.h"
#include "app/updates/tests/Signer.h"

using namespace app::updates;
using app::updates::testing::TestKey;

namespace {

// A key that does not decode fails the test, while a signature that does not decode is handed back
// as the error, so callers compare decode and verify faults through one result.
platform::Result<void, MinisignError> check(const TestKey& key, const std::string& sig, const std::string& data)
{
    auto k = decode_minisign_key(key.config_pubkey());
    EXPECT_TRUE(k.ok());
    auto s = decode_minisign_signature(sig);
    if (!s.ok())
        return platform::err(s.error());
    return minisign_verify(k.value(), s.value(), data);
}

} // namespace

TEST(Minisign, VerifiesBothFormsAndRefusesForgeries)
{
    TestKey key, other;
    const std::string data = "package bytes";
    const std::string comment = "timestamp:1700000000\tfile:zolva.bin\tversion:2.5.0";
    EXPECT_TRUE(check(key, key.sign(data, comment, true), data).ok());
    EXPECT_TRUE(check(key, key.sign(data, comment, false), data).ok());

    struct Case {
        const char* name;
        std::string sig;
        std::string data;
        MinisignFault fault;
    };
    std::string good = key.sign(data, comment);
    // The same signature lines with another trusted comment: the global signature fails.
    std::string file = base64_decode(good).value();
    // The text is 13 bytes long and so is its replacement, so the signature lines around it keep
    // their bytes. If it were absent, find would give npos and replace would throw.
    auto at = file.find("version:2.5.0");
    std::string forged_comment = file.replace(at, 13, "version:9.9.9");
    // The other key has its own random id as well as its own key pair, and the expected fault is
    // then WrongKey; Mismatch is for the right key over changed contents.
    const Case cases[] = {
        { "other key", other.sign(data, comment), data, MinisignFault::WrongKey },
        { "changed data", good, data + "!", MinisignFault::Mismatch },
        { "forged comment", base64_encode(forged_comment), data, MinisignFault::Mismatch },
        { "not base64", "@@@", data, MinisignFault::Decode },
        { "not a signature file", base64_encode("hello\nworld\n"), data, MinisignFault::Decode },
    };
    for (const auto& c : cases) {
        auto r = check(key, c.sig, c.data);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().fault, c.fault) << c.name;
    }
}

TEST(Minisign, SignedVersionComesFromTheTrustedComment)
{
    TestKey key;
    struct Case {
        std::string comment;
        std::optional<std::string> version;
    };
    // Fields may be split by a tab or a space, and the name must match from the start of a field,
    // so myversion:1.0.0 gives no version.
    const Case cases[] = {
        { "timestamp:1\tfile:a\tversion:2.5.0", "2.5.0" },
        { "version:1.0.0 file:a", "1.0.0" },
        { "timestamp:1 file:a", std::nullopt },
        { "myversion:1.0.0", std::nullopt },
    };
    for (const auto& c : cases) {
        auto s = decode_minisign_signature(key.sign("x", c.comment));
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(signed_version(s.value()), c.version) << c.comment;
    }
}

TEST(Semver, ParsesAndOrders)
{
    struct Case {
        const char* a;
        const char* b;
        int cmp;
    };
    // Numbers compare as numbers, so 2.10.0 is above 2.9.9 and beta.10 above beta.2. A pre-release
    // sorts below its release, a word above a number, and the build part after + counts for
    // nothing.
    const Case cases[] = {
        { "2.4.0", "2.4.0", 0 },
        { "2.4.1", "2.4.0", 1 },
        { "v2.10.0", "2.9.9", 1 },
        { "2.5.0-beta.2", "2.5.0", -1 },
        { "2.5.0-beta.10", "2.5.0-beta.2", 1 },
        { "2.5.0-alpha", "2.5.0-1", 1 },
        { "2.5.0+build.7", "2.5.0", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_semver(*parse_semver(c.a), *parse_semver(c.b)), c.cmp) << c.a << " vs " << c.b;
    // Exactly three parts are needed, without leading zeros, and a dash must be followed by
    // something; 01 is refused in the pre-release part too.
    for (const char* bad : { "", "2.4", "2.4.0.1", "02.4.0", "2.4.x", "2.4.0-", "2.4.0-01" })
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}
