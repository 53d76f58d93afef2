/*
 * Compares the Markdown and plain text renderings of grouped annotations with exact strings, since
 * blank lines and separators are part of the result. Groups are built in memory from the two
 * helpers, with no library or database behind them. Books without annotations vanish, chapter
 * headings appear when the chapter changes, and both forms must end in a single line break.
 */
#include "library/AnnotationText.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

Annotation note(std::string excerpt, std::string text = "", std::string chapter = "")
{
    Annotation a;
    a.text_excerpt = std::move(excerpt);
    a.note = std::move(text);
    a.chapter = std::move(chapter);
    return a;
}

AnnotationGroup book(std::string title, std::vector<Annotation> list, std::vector<std::string> authors = {})
{
    return AnnotationGroup { std::move(title), std::move(authors), std::move(list) };
}

} // namespace

TEST(AnnotationText, OneBookBothForms)
{
    // Markdown quotes line by line with "> ", while plain text puts one pair of quotation marks
    // around the passage and indents the note by two spaces.
    std::vector<AnnotationGroup> g { book("Title", { note("It was\na dark night", "Good start", "One") }, { "Jane Doe", "John Roe" }) };
    EXPECT_EQ(render_annotations_markdown(g), "# Title\n*Jane Doe, John Roe*\n\n## One\n\n> It was\n> a dark night\n\nGood start\n");
    EXPECT_EQ(render_annotations_plain(g), "Title\nJane Doe, John Roe\n\nOne\n\n\"It was\na dark night\"\n  Good start\n");
}

TEST(AnnotationText, NothingToRender)
{
    // Neither title nor separator is written for a book without annotations.
    std::vector<AnnotationGroup> g { book("Empty", {}), book("Also empty", {}) };
    EXPECT_EQ(render_annotations_markdown(g), "");
    EXPECT_EQ(render_annotations_plain(g), "");
    EXPECT_EQ(render_annotations_markdown({}), "");
}

TEST(AnnotationText, ChapterHeadings)
{
    struct Case {
        std::vector<std::string> chapters;
        std::size_t headings;
    };
    // An empty chapter neither gets a heading nor resets the current one, so "A", "", "A" has one.
    // Going back to "A" after "B" repeats the heading, and spaces around a name don't make it a
    // new chapter.
    const Case cases[] = {
        { { "A", "A" }, 1 },
        { { "A", "", "A" }, 1 },
        { { "A", "B", "A" }, 3 },
        { { " A ", "A" }, 1 },
    };
    for (const auto& c : cases) {
        std::vector<Annotation> list;
        for (const auto& ch : c.chapters)
            list.push_back(note("x", "", ch));
        std::string md = render_annotations_markdown({ book("T", list) });
        std::size_t n = 0;
        // The title line begins with "# " and can't match, so only chapter headings are counted.
        for (std::size_t at = md.find("## "); at != std::string::npos; at = md.find("## ", at + 1))
            ++n;
        EXPECT_EQ(n, c.headings);
    }
}

TEST(AnnotationText, LinesTitlesAndSeparators)
{
    // In a Markdown title CR and LF each become a space, which gives two here, because a heading
    // has to stay on one line. Plain text keeps the title as it is.
    EXPECT_EQ(render_annotations_markdown({ book("A\r\nB", { note("one\r\n\ntwo") }) }), "# A  B\n\n> one\n> \n> two\n");
    EXPECT_EQ(render_annotations_plain({ book("A\r\nB", { note("one\n\ntwo") }) }), "A\r\nB\n\n\"one\n\ntwo\"\n");
    EXPECT_EQ(render_annotations_plain({ book("T", { note("", "line one\nline two") }) }), "T\n\n  line one\n  line two\n");
    EXPECT_EQ(render_annotations_markdown({ book("T", { note("", "line one\nline two") }) }), "# T\n\nline one\nline two\n");
    // The separator stands between books only, a rule in Markdown and forty equals signs in plain
    // text.
    std::vector<AnnotationGroup> two { book("First", { note("a", "n") }), book("Second", { note("b") }) };
    EXPECT_EQ(render_annotations_markdown(two), "# First\n\n> a\n\nn\n\n\n---\n\n# Second\n\n> b\n");
    EXPECT_EQ(render_annotations_plain(two), "First\n\n\"a\"\n  n\n\n\n" + std::string(40, '=') + "\n\nSecond\n\n\"b\"\n");
    // An annotation with nothing to show still separates in plain text, but no blank line ends the text.
    EXPECT_EQ(render_annotations_plain({ book("T", { note(" "), note("x") }) }), "T\n\n\n\"x\"\n");
}
