/*
 * Fixes the exact text of the production and development content policies, the main window's
 * settings in the generated context, and which updater settings can be read. The policies are
 * compared as whole strings, so even a change in the order of sources fails the test.
 */
#include "app/config/AppContext.h"

#include <gtest/gtest.h>

using namespace app::config;

TEST(Policy, ExactTexts)
{
    const std::string common = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' blob:; "
                               "img-src 'self' blob: data: zbcover: http://zbcover.localhost; font-src 'self' blob: data:; "
                               "media-src blob:; connect-src ipc: http://ipc.localhost zobook://localhost http://zobook.localhost";
    // Kept apart from `common` because the development policy inserts its extra source between the
    // two, at the end of connect-src.
    const std::string tail = "; frame-src blob:; child-src blob:; worker-src blob:; object-src 'none'; base-uri 'none'; "
                             "form-action 'none'";
    EXPECT_EQ(production_policy(), common + tail + "; frame-ancestors zolva://localhost http://zolva.localhost");
    EXPECT_EQ(development_policy(), common + " ws://localhost:1420" + tail);
    // Directives are separated by semicolons with none at the end, so there is one more directive
    // than semicolons. Production has 7 + 6 and frame-ancestors, which makes 14; development lacks
    // the last one.
    auto count = [](const std::string& p) { return std::count(p.begin(), p.end(), ';') + 1; };
    EXPECT_EQ(count(production_policy()), 14);
    EXPECT_EQ(count(development_policy()), 13);
}

TEST(Policy, ContextAndUpdaterSettings)
{
    auto ctx = generate_context(AssetTable {});
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.min_width, 720);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.centred);
    EXPECT_EQ(ctx.product.description.size(), 41u);
    auto up = read_updater_settings(ctx.config.plugins);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->pubkey.size(), 152u);
    EXPECT_NE(up->endpoint.find("/zerez/{{target}}-{{arch}}/latest.json"), std::string::npos);

    struct Case {
        platform::Json plugins;
        bool readable;
    };
    // In order: no updater, no endpoints, a key that is not a string, an empty endpoint list, an
    // endpoint that is not a string, and a readable one.
    const Case cases[] = {
        { platform::Json::object(), false },
        { { { "updater", { { "pubkey", "k" } } } }, false },
        { { { "updater", { { "pubkey", 3 }, { "endpoints", { "https://x" } } } } }, false },
        { { { "updater", { { "pubkey", "k" }, { "endpoints", platform::Json::array() } } } }, false },
        { { { "updater", { { "pubkey", "k" }, { "endpoints", { 1 } } } } }, false },
        { { { "updater", { { "pubkey", "  k \n" }, { "endpoints", { "https://x" } } } } }, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_updater_settings(c.plugins).has_value(), c.readable) << c.plugins.dump();
    // Index 5 is the readable row above, so the order of the rows matters. Its key comes back
    // without the surrounding blanks and newline.
    EXPECT_EQ(read_updater_settings(cases[5].plugins)->pubkey, "k");
}
