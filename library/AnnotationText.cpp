/*
 * Renders groups of annotations through one function that serves both Markdown and plain text. For
 * each group it writes title, authors, then chapter headings, excerpts and notes, each block
 * bringing its own blank lines. The surplus at the end is cut once, after the last group.
 */
#include "library/AnnotationText.h"

#include "textkey/Text.h"

namespace library {

namespace {

std::string trimmed(std::string_view s) { return std::string(textkey::trim_ws(s)); }

// A line break inside a heading would end it, so CR and LF each become a space; "A", CR, LF, "B"
// comes out with two spaces between.
std::string one_line(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return trimmed(out);
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ", ";
        out += names[i];
    }
    return out;
}

// Cuts trailing line ends down to one: "x" with three LFs loses two. Empty text stays empty.
void finish(std::string& out)
{
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)
        out.pop_back();
    if (!out.empty() && out.back() != '\n')
        out.push_back('\n');
}

enum class Form { markdown, plain };

std::string render(const std::vector<AnnotationGroup>& groups, Form form)
{
    const bool md = form == Form::markdown;
    std::string out;
    bool first = true;
    for (const auto& g : groups) {
        if (g.annotations.empty())
            continue;
        // The flag changes only for groups that are rendered, so skipped empty ones leave no stray
        // separator at the start or between books.
        if (!first)
            out += md ? "\n---\n\n" : "\n" + std::string(40, '=') + "\n\n";
        first = false;
        out += md ? "# " + one_line(g.title) : trimmed(g.title);
        out += "\n";
        if (!g.authors.empty())
            out += md ? "*" + joined(g.authors) + "*\n" : joined(g.authors) + "\n";
        out += "\n";
        std::string last_chapter;
        for (const auto& a : g.annotations) {
            std::string chapter = trimmed(a.chapter);
            // A heading appears when the chapter changes: A, A, B, A gives A, B, A. An annotation
            // without a chapter leaves last_chapter alone, so A, none, A gives one heading. The
            // variable starts afresh for each book.
            if (!chapter.empty() && chapter != last_chapter) {
                out += md ? "## " + one_line(chapter) : chapter;
                out += "\n\n";
                last_chapter = chapter;
            }
            std::string excerpt = trimmed(a.text_excerpt);
            if (!excerpt.empty()) {
                if (md) {
                    std::size_t start = 0;
                    // Each line gets its own quote mark, blank ones too, which keeps an excerpt of
                    // several paragraphs in one quote block.
                    for (;;) {
                        std::size_t end = excerpt.find('\n', start);
                        std::string_view line(excerpt.data() + start, (end == std::string::npos ? excerpt.size() : end) - start);
                        if (!line.empty() && line.back() == '\r')
                            line.remove_suffix(1);
                        out += "> " + trimmed(line) + "\n";
                        if (end == std::string::npos)
                            break;
                        start = end + 1;
                    }
                    out += "\n";
                } else {
                    out += "\"" + excerpt + "\"\n";
                }
            }
            std::string note = trimmed(a.note);
            if (!note.empty()) {
                if (md) {
                    out += note + "\n\n";
                } else {
                    out += "  ";
                    // Every line of the note is indented, not just the first: "a", LF, "b" gives
                    // two lines that both start with two spaces.
                    for (char c : note) {
                        out.push_back(c);
                        if (c == '\n')
                            out += "  ";
                    }
                    out += "\n";
                }
            }
            if (!md)
                out += "\n";
        }
    }
    finish(out);
    return out;
}

} // namespace

std::string render_annotations_markdown(const std::vector<AnnotationGroup>& groups) { return render(groups, Form::markdown); }
std::string render_annotations_plain(const std::vector<AnnotationGroup>& groups) { return render(groups, Form::plain); }

} // namespace library
