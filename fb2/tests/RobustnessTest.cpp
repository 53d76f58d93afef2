// Damaged input of every kind must end as a tree or an error, never as a crash,
// and every tree must keep the invariants later stages rely on.
#include "fb2/Decode.h"
#include "fb2/Parse.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fb2 {
namespace {

// Starts out already damaged in places, with a bare less-than sign in "1 < 2" and an HTML entity,
// so repair is exercised even where an edit misses. The DOCTYPE, the CDATA section and the comment
// inside a paragraph give the parser several places where one run of text could be split in two.
// The first name is in windows-1251 bytes, matching the declared encoding.
const std::string kBase
    = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
      "<!DOCTYPE FictionBook [<!ENTITY e \"x\">]>"
      "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">"
      "<description><title-info><genre>sf</genre><author><first-name>\xC8\xE2\xE0\xED</first-name>"
      "<last-name>Petrov</last-name></author><book-title>T &amp; &nbsp; &e;</book-title>"
      "<annotation><p>About <emphasis>it</emphasis>.</p></annotation>"
      "<coverpage><image l:href=\"#c.jpg\"/></coverpage><lang>ru</lang>"
      "<sequence name=\"S\" number=\"1\"><sequence name=\"T\"/></sequence></title-info>"
      "<publish-info><isbn>1-2</isbn></publish-info></description>"
      "<body><title><p>One</p></title><section id=\"s1\"><p>Text<a l:href=\"#n1\" type=\"note\">1</a> 1 < 2"
      "<![CDATA[<raw>]]><!-- note --></p><image l:href=\"#c.jpg\"/><empty-line/><poem><stanza><v>v</v></stanza>"
      "</poem></section></body>"
      "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>Note.</p></section></body>"
      "<binary id=\"c.jpg\" content-type=\"image/jpeg\">/9j/4EpGSUYtdGlueQ==</binary></FictionBook>";

// True when no text child is empty and no two text children are adjacent, at every level below e.
// A child whose text() is null is taken to be an element and is checked by recursion.
bool invariants_hold(const Fb2Element& e)
{
    for (std::size_t i = 0; i < e.children.size(); ++i) {
        if (const std::string* t = e.children[i].text()) {
            if (t->empty())
                return false;
            if (i > 0 && e.children[i - 1].text())
                return false;
        } else if (!invariants_hold(*e.children[i].element())) {
            return false;
        }
    }
    return true;
}

// Takes s by value, so the caller's base document stays intact for the next round. One to six
// edits are made, each at a random byte, without regard for tags or multi-byte characters.
std::string mutate(std::string s, std::mt19937& rng)
{
    static const char* pieces[] = { "<", ">", "&", "</", "<p>", "</section>", "\"", "'", "<!--", "]]>", "<![CDATA[",
        "&#", ";", "\xD0", "\x00", "<?", "=", "<!DOCTYPE", "</a:" };
    int edits = 1 + static_cast<int>(rng() % 6);
    // Stops on an empty string, since the position is taken modulo the size. A truncation at
    // position 0 is enough to get there.
    for (int k = 0; k < edits && !s.empty(); ++k) {
        std::size_t at = rng() % s.size();
        switch (rng() % 5) {
        case 0: s[at] = static_cast<char>(rng()); break;
        // Asks for 1 to 8 bytes; erase stops at the end of the string when fewer remain.
        case 1: s.erase(at, 1 + rng() % 8); break;
        case 2: s.insert(at, pieces[rng() % std::size(pieces)]); break;
        case 3: s.resize(at); break;
        // Repeats up to 39 bytes from elsewhere in the document. substr returns a copy, so
        // inserting into the same string is fine.
        default: s.insert(at, s.substr(rng() % s.size(), rng() % 40)); break;
        }
    }
    return s;
}

TEST(Robustness, DamagedDocumentsEndAsTreesOrErrors)
{
    // A fixed seed gives the generator the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 rng(20240501);
    Fb2Limits limits;
    limits.max_depth = 16;
    limits.max_elements = 400;
    int trees = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string doc = mutate(kBase, rng);
        std::vector<Fb2Warning> w;
        // The flag here follows i % 2 and the one for fb2_decode follows i % 3, so any six
        // consecutive rounds pair them in all four ways: i = 0 gives false and true, i = 1 true
        // and false, i = 2 false twice, i = 3 true twice.
        auto tree = fb2_parse(doc, limits, i % 2 == 1, w);
        if (!tree)
            continue;
        ++trees;
        // Has to come before the decode, which takes the tree by move.
        ASSERT_TRUE(invariants_hold(tree->root)) << doc;
        auto book = fb2_decode(std::move(tree).value(), 64, i % 3 == 0, w);
        if (book) {
            ASSERT_TRUE(invariants_hold(book->body)) << doc;
        }
    }
    // Without a floor the test would also pass if the parser refused every document and no
    // invariant was ever checked.
    EXPECT_GT(trees, 1000);
}

TEST(Robustness, DamagedArchivesEndAsErrorsOrDocuments)
{
    std::mt19937 rng(7);
    const std::string zip = test::make_zip({ { "a/readme.txt", "hello", false }, { "book.fb2", kBase } });
    for (int i = 0; i < 2000; ++i) {
        std::string z = zip;
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < edits && z.size() > 5; ++k) {
            // Positions start at 4, so the signature of the first local header survives and the
            // bytes still begin like a ZIP archive. The size test in the loop keeps the modulus
            // above zero: a cut at position 4 leaves 4 bytes and ends the edits.
            std::size_t at = 4 + rng() % (z.size() - 4);
            if (rng() % 4 == 0)
                z.resize(at);
            else
                z[at] = static_cast<char>(rng());
        }
        std::vector<Fb2Warning> w;
        auto tree = fb2_parse(z, Fb2Limits {}, false, w);
        if (tree) {
            ASSERT_TRUE(invariants_hold(tree->root));
        }
    }
}

} // namespace
} // namespace fb2
