/*
 * Checks the entity name lookup and the repair of a single reference at the start of a string. The
 * repair returns replacement text together with the number of input bytes it stands for.
 */
#include "xml/Entity.h"

#include <gtest/gtest.h>

using namespace xml;

TEST(XmlEntity, TableHoldsTheHtmlNamesAndApos)
{
    struct Case {
        const char* name;
        char32_t cp;
    };
    for (auto c : { Case { "nbsp", 0xA0 }, Case { "yuml", 0xFF }, Case { "Alpha", 0x391 }, Case { "Psi", 0x3A8 },
             Case { "Omega", 0x3A9 }, Case { "alpha", 0x3B1 }, Case { "sigmaf", 0x3C2 }, Case { "omega", 0x3C9 },
             Case { "lang", 0x2329 }, Case { "rang", 0x232A }, Case { "hearts", 0x2665 }, Case { "euro", 0x20AC },
             Case { "apos", 0x27 }, Case { "Eacute", 0xC9 }, Case { "eacute", 0xE9 } }) {
        auto cp = named_entity(c.name);
        ASSERT_TRUE(cp) << c.name;
        EXPECT_EQ(*cp, c.cp) << c.name;
    }
    // Lookup is case-sensitive and needs the whole name, so a prefix such as "nbs" finds nothing.
    EXPECT_FALSE(named_entity("ALPHA"));
    EXPECT_FALSE(named_entity(""));
    EXPECT_FALSE(named_entity("nbs"));
}

TEST(XmlEntity, Repair)
{
    struct Case {
        const char* in;
        const char* out;
        std::size_t consumed;
    };
    // Usable references stay as written, and "&nbsp;" becomes its UTF-8 bytes. Numbers for
    // unusable characters vanish whole. Otherwise only the "&" is consumed and escaped, leaving
    // the rest to be read as text.
    for (auto c : {
             Case { "&amp; and more", "&amp;", 5 },
             Case { "&nbsp;", "\xC2\xA0", 6 },
             Case { "&#65;", "&#65;", 5 },
             Case { "&#X41;", "&#X41;", 6 },
             Case { "&#x41;x", "&#x41;", 6 },
             Case { "&#1;", "", 4 },
             Case { "&#xD800;", "", 8 },
             Case { "&#;", "", 3 },
             Case { "&bogus;", "&amp;", 1 },
             Case { "&;", "&amp;", 1 },
             Case { "& x", "&amp;", 1 },
             Case { "&", "&amp;", 1 },
             Case { "&nbsp", "&amp;", 1 },
         }) {
        auto r = xml_decode_entity(c.in);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.consumed, c.consumed) << c.in;
    }
    std::string long40 = "&" + std::string(40, 'a') + ";";
    EXPECT_EQ(xml_decode_entity(long40).consumed, 1u);
}
