/*
 * Fills PdfMetadata from the Info dictionary and the catalog of an open document and drops values
 * that tell a reader nothing. pdf_read_metadata fetches the raw strings through the guarded mu
 * calls, decodes them and hands each to the rule for its entry. The rules see only decoded text
 * and share no changing state, so they can run in any order and without a document. A missing or
 * rejected value ends as nullopt or an empty list, not as an error.
 */
#include "pdf/Metadata.h"

#include <algorithm>
#include <string_view>

#include "pdf/Mu.h"
#include "pdf/Text.h"
#include "pdf/Unicode.h"

namespace pdf {

namespace {

constexpr size_t kTitleCap = 300;
constexpr size_t kAuthorTextCap = 800;
constexpr size_t kAuthorCap = 200;
constexpr size_t kSubjectCap = 1000;
constexpr size_t kKeywordCap = 120;
constexpr size_t kMaxKeywords = 64;
constexpr size_t kLanguageCap = 35;

// Bytes of multi-byte UTF-8 characters pass through unchanged, so a lowered copy has the same
// length and an offset found in it also fits the original string.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// Works on code points, not bytes, so that white space taking several bytes in UTF-8 is removed
// whole.
std::string trim(std::string_view s)
{
    std::u32string u = uni::from_utf8(s);
    size_t b = 0, e = u.size();
    while (b < e && uni::is_white_space(u[b]))
        ++b;
    while (e > b && uni::is_white_space(u[e - 1]))
        --e;
    return uni::to_utf8(std::u32string_view(u).substr(b, e - b));
}

// Below 0xAA only ASCII letters count, which spares digits and punctuation the table lookup. A
// title such as "2019-04" has no letter.
bool has_letter(std::string_view s)
{
    for (char32_t c : uni::from_utf8(s)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
        if (c >= 0xAA && uni::is_alphabetic(c))
            return true;
    }
    return false;
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and the caller has to drop them. The separator
// must not be empty, or the search position would never advance.
std::vector<std::string> split_on(const std::string& s, std::string_view sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        if (at == std::string::npos) {
            parts.push_back(s.substr(from));
            return parts;
        }
        parts.push_back(s.substr(from, at - from));
        from = at + sep.size();
    }
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

bool is_placeholder_title(const std::string& title)
{
    // Full Unicode lowering is needed here, since the lists hold Cyrillic words that ascii_lower
    // would leave as they are.
    const std::string lower = uni::to_utf8(uni::to_lower_full(uni::from_utf8(title)));
    static const char* const kExact[] = {
        "pdf", "book", "noname", "unknown", "slide 1", "untitled", "document", "no title", "new document",
        "presentation", "untitled document", "untitled presentation", "документ", "без названия",
    };
    for (const char* e : kExact)
        if (lower == e)
            return true;
    static const char* const kStems[] = {
        "untitled", "document", "scan", "img", "image", "dsc", "page", "file", "doc", "presentation", "slide", "документ",
    };
    for (const char* stem : kStems) {
        const std::string_view st(stem);
        if (lower.compare(0, st.size(), st) != 0)
            continue;
        // After the stem come optional fillers, then at least one digit, then the end. "Scan_0012"
        // matches: stem "scan", filler "_", digits "0012". "Page 12 notes" does not, because text
        // follows the digits, and neither does a bare "scan".
        size_t i = st.size();
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '#' || lower[i] == '-' || lower[i] == '_'))
            ++i;
        const size_t digits_from = i;
        while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9')
            ++i;
        if (i > digits_from && i == lower.size())
            return true;
    }
    return false;
}

std::optional<std::string> clean_document_title(const std::string& decoded)
{
    std::string title = clean_pdf_text(decoded, kTitleCap);
    if (title.empty())
        return std::nullopt;
    static const std::string_view kPrefixes[] = {
        "microsoft word - ", "microsoft powerpoint - ", "microsoft excel - ", "powerpoint presentation - ",
        "libreoffice writer - ",
    };
    // Starts over after each cut, so stacked prefixes all go. The lowered copy is made anew each
    // round because the cut has shifted the title, while the result keeps its own upper and lower
    // case.
    for (bool cut = true; cut;) {
        cut = false;
        const std::string lower = ascii_lowered(title);
        for (std::string_view p : kPrefixes) {
            if (lower.compare(0, p.size(), p) == 0) {
                title = trim(std::string_view(title).substr(p.size()));
                if (title.empty())
                    return std::nullopt;
                cut = true;
                break;
            }
        }
    }
    static const std::string_view kEndings[] = {
        ".pdf", ".docx", ".doc", ".tex", ".rtf", ".odt", ".txt", ".pptx", ".ppt", ".html", ".htm", ".indd", ".pmd",
    };
    // Endings are peeled the same way: "report.tex.pdf" becomes "report.tex", then "report".
    for (bool cut = true; cut;) {
        cut = false;
        // The shortest ending has four bytes, so a title this short cannot hold one with text
        // before it.
        if (title.size() <= 4)
            break;
        const std::string lower = ascii_lowered(title);
        for (std::string_view e : kEndings) {
            if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) {
                title = trim(std::string_view(title).substr(0, title.size() - e.size()));
                if (title.empty())
                    return std::nullopt;
                cut = true;
                break;
            }
        }
    }
    title = trim(title);
    // Tested last, because the cuts can uncover a placeholder: "Microsoft Word - Document1.doc"
    // shrinks to "Document1", which is then rejected.
    if (title.empty() || !has_letter(title) || is_placeholder_title(title))
        return std::nullopt;
    return title;
}

std::vector<std::string> split_author_names(const std::string& decoded)
{
    const std::string text = clean_pdf_text(decoded, kAuthorTextCap);
    std::vector<std::string> names;
    if (text.empty())
        return names;
    std::vector<std::string> parts;
    // Only one separator is used per text, and a semicolon wins: "A. Smith; B. Jones & C. Lee"
    // gives two names, the second still with its "&". Commas do not split, so "Doe, John" stays
    // one name.
    if (text.find(';') != std::string::npos)
        parts = split_on(text, ";");
    else if (text.find(" & ") != std::string::npos)
        parts = split_on(text, " & ");
    else
        parts = { text };
    for (const auto& part : parts) {
        std::string name = clean_pdf_text(part, kAuthorCap);
        if (name.empty())
            continue;
        const std::string lower = ascii_lowered(name);
        if (lower == "user" || lower == "admin" || lower == "author" || lower == "unknown")
            continue;
        // The comparison is exact, so names differing only in case are both kept, in the order
        // they appear.
        if (!contains(names, name))
            names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> split_keywords(const std::string& decoded)
{
    std::vector<std::string> kept;
    size_t from = 0;
    // Splits the text before cleaning it, so the length cap applies to single keywords. The count
    // limit covers kept words only; empty pieces and duplicates do not use it up. After a trailing
    // separator `from` equals the size, which yields one last empty piece.
    while (from <= decoded.size() && kept.size() < kMaxKeywords) {
        const size_t at = decoded.find_first_of(";,", from);
        const size_t end = at == std::string::npos ? decoded.size() : at;
        std::string word = clean_pdf_text(std::string_view(decoded).substr(from, end - from), kKeywordCap);
        if (!word.empty() && !contains(kept, word))
            kept.push_back(std::move(word));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    return kept;
}

std::optional<std::string> clean_language(const std::string& decoded)
{
    std::string lang = clean_pdf_text(decoded, kLanguageCap);
    if (lang.empty())
        return std::nullopt;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(lang[0]))
        return std::nullopt;
    // Rejects the whole value at the first foreign character: "en-US" is returned as "en-us", but
    // "en_US" gives nothing.
    for (char c : lang)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-')
            return std::nullopt;
    return ascii_lowered(lang);
}

PdfMetadata pdf_read_metadata(const PdfDocument& document)
{
    const PdfDocument::Impl& d = document.impl();
    fz_context* ctx = d.ctx;
    PdfMetadata meta;
    pdf_obj* trailer = mu::trailer(ctx, d.doc);
    pdf_obj* info = mu::resolve(ctx, mu::get(ctx, trailer, "Info"));
    // Gives nullopt for a missing Info dictionary, a missing key or a value that is not a string,
    // so the reads below need no checks of their own. The objects are borrowed from the document
    // and must not be dropped.
    auto entry = [&](const char* key) -> std::optional<std::string> {
        if (!mu::is_dict(ctx, info))
            return std::nullopt;
        pdf_obj* v = mu::get(ctx, info, key);
        if (!mu::is_string(ctx, v))
            return std::nullopt;
        return decode_pdf_text_string(mu::string_bytes(ctx, v));
    };
    if (auto t = entry("Title"))
        meta.title = clean_document_title(*t);
    if (auto a = entry("Author"))
        meta.authors = split_author_names(*a);
    if (auto s = entry("Subject")) {
        std::string subject = clean_pdf_text(*s, kSubjectCap);
        if (!subject.empty())
            meta.subject = std::move(subject);
    }
    if (auto k = entry("Keywords"))
        meta.keywords = split_keywords(*k);
    // The language sits in the catalog, not in Info, so it is still found when a file has no Info
    // dictionary.
    pdf_obj* catalog = mu::resolve(ctx, mu::get(ctx, trailer, "Root"));
    if (mu::is_dict(ctx, catalog)) {
        pdf_obj* lang = mu::get(ctx, catalog, "Lang");
        if (mu::is_string(ctx, lang))
            meta.language = clean_language(decode_pdf_text_string(mu::string_bytes(ctx, lang)));
    }
    return meta;
}

} // namespace pdf
