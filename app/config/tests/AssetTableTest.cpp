/*
 * Checks the asset table and serve_asset against the plain files in the fixture directory. The
 * tests follow a request to its answering row, the content type and policy attached to it, the
 * script hashes, and the compressed form of the stored rows. Expected bytes are read from disk, so
 * the packed table and that directory must hold the same content.
 */
#include "app/config/AssetTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/sha.h>

using namespace app::config;

namespace {

// `rel` starts with "/", just like a row's path, so a row name can be passed in unchanged. The
// open is not checked: a missing file reads as an empty string.
std::string fixture(const std::string& rel)
{
    std::ifstream in(std::string(ZB_SOURCE_DIR) + "/app/config/tests/fixture-dist" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";

} // namespace

TEST(AssetTable, ServingFallbacks)
{
    AssetTable t;
    struct Case {
        std::string request;
        std::string row;
    };
    // Paths are compared by case, so "/INDEX.html" and "/Settings" match no row and end at the
    // index. "%2D" decodes to "-" and finds the script, whereas "%FF%FE" is not UTF-8, turns into
    // replacement characters and ends at the index as well.
    const Case cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/index.html", "/index.html" },
        { "/settings", "/settings.html" },
        { "/settings/", "/settings.html" },
        { "/reader.html", "/reader.html" },
        { "/assets/missing-00000000.js", "/index.html" },
        { "/INDEX.html", "/index.html" },
        { "/Settings", "/index.html" },
        { "/assets/app-AbCd_1-2.js", "/assets/app-AbCd_1-2.js" },
        { "/assets/app%2DAbCd_1-2.js", "/assets/app-AbCd_1-2.js" },
        { "/pdfjs/jbig2_nowasm_fallback.js", "/pdfjs/jbig2_nowasm_fallback.js" },
        { "/assets/%FF%FE.js", "/index.html" },
    };
    for (const auto& c : cases) {
        auto served = serve_asset(t, c.request, kPolicy);
        // Stops the test here when nothing was served, because the next lines dereference the
        // result.
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.row) << c.request;
        EXPECT_EQ(served->bytes, fixture(c.row)) << c.request;
    }
}

TEST(AssetTable, ContentTypesAndPolicies)
{
    AssetTable t;
    struct Case {
        std::string path;
        std::string type;
        bool page;
    };
    const Case cases[] = {
        { "/index.html", "text/html", true },
        { "/assets/app-AbCd_1-2.js", "text/javascript", false },
        { "/assets/global-12345678.css", "text/css", false },
        { "/assets/inter-latin-wght-normal-abcdefgh.woff2", "font/woff2", false },
        { "/assets/matte-aaaaaaaa.png", "image/png", false },
    };
    for (const auto& c : cases) {
        auto s = serve_asset(t, c.path, kPolicy);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->content_type, c.type) << c.path;
        EXPECT_EQ(s->policy.has_value(), c.page) << c.path;
    }
    auto page = serve_asset(t, "/", kPolicy);
    // Both scripts' hash sources join script-src, in sorted order; style-src is untouched.
    auto hashes = t.asset_csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
    EXPECT_EQ(*page->policy,
        "default-src 'self'; script-src 'self' " + std::string(hashes[0]) + " " + std::string(hashes[1])
            + "; style-src 'self'");
}

TEST(AssetTable, ScriptHashesAreSha256OfTheUncompressedBytes)
{
    AssetTable t;
    std::string js = fixture("/assets/app-AbCd_1-2.js");
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(js.data()), js.size(), d);
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    // Base64 by hand, three bytes to four characters. The 32 bytes make ten full groups and a last
    // one of two bytes, at i = 30, which gives three characters and one "=": 44 in total.
    for (int i = 0; i < 32; i += 3) {
        unsigned v = d[i] << 16 | (i + 1 < 32 ? d[i + 1] << 8 : 0) | (i + 2 < 32 ? d[i + 2] : 0);
        enc += b64[(v >> 18) & 63];
        enc += b64[(v >> 12) & 63];
        enc += i + 1 < 32 ? b64[(v >> 6) & 63] : '=';
        enc += i + 2 < 32 ? b64[v & 63] : '=';
    }
    std::string expected = "'sha256-" + enc + "'";
    // Eight characters for the opening quote and "sha256-", 44 of Base64 and the closing quote
    // make 53.
    EXPECT_EQ(expected.size(), 53u);
    auto hashes = t.asset_csp_hashes("/assets/app-AbCd_1-2.js");
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), expected), hashes.end());
}

TEST(AssetTable, RowsAreStoredCompressedAndDecompressedAnew)
{
    AssetTable t;
    auto rows = t.asset_iter();
    EXPECT_EQ(rows.size(), 8u);
    for (auto [path, stored] : rows) {
        auto a = t.asset_get(path);
        auto b = t.asset_get(path);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
        EXPECT_EQ(*a, fixture(std::string(path)));
        EXPECT_NE(stored, *a) << path; // a Brotli stream, not the plain bytes
    }
    // asset_get takes the exact path: a missing slash or a different case finds nothing here,
    // although serve_asset would fall back to the index for both.
    EXPECT_FALSE(t.asset_get("index.html"));
    EXPECT_FALSE(t.asset_get("/Index.html"));
}
