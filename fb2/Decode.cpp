/*
 * Turns a parsed FictionBook tree into an Fb2Book: metadata first, then images, then the bodies.
 * The order matters: the cover id from the metadata decides which image is read in cover-only
 * mode, and note links are gathered from the whole tree before bodies are moved out of it. Those
 * links help tell an unnamed body of notes from ordinary text. Missing optional parts become empty
 * values, a rejected image becomes a warning, and only a wrong root or the lack of a main body is
 * an error.
 */
#include "fb2/Decode.h"

#include "fb2/WhiteSpace.h"

#include <unicode/ucasemap.h>

#include <array>
#include <limits>
#include <memory>
#include <unordered_set>

namespace fb2 {

namespace {

using NoteRefs = std::unordered_set<std::string>;

constexpr std::string_view kNotesNames[] = {
    "notes", "comments", "footnotes", "сноски", "примечания", "примечание", "комментарии", "комментарий",
};
// A note marker has at most this many characters once its brackets are gone.
constexpr std::size_t kMaxMarkerLength = 4;

// Makes blank text the same as absent text, so an optional field that is set holds something
// visible.
std::optional<std::string> fb2_trim_optional(std::string_view text)
{
    std::string_view t = trim_white_space(text);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// Takes a null parent, so fb2_decode can read fields of a missing title-info, publish-info or
// document-info without a test at each one.
std::optional<std::string> child_text(const Fb2Element* parent, std::string_view name)
{
    const Fb2Element* c = parent ? parent->child(name) : nullptr;
    if (!c)
        return std::nullopt;
    return fb2_trim_optional(fb2_node_text(*c));
}

Fb2Person fb2_next_person(const Fb2Element& e)
{
    auto part = [&](std::string_view name) { return child_text(&e, name).value_or(std::string()); };
    return Fb2Person { part("first-name"), part("middle-name"), part("last-name"), part("nickname") };
}

// Looks at direct children only and keeps their order. A person with neither a name part nor a
// nickname is dropped.
std::vector<Fb2Person> fb2_collect_persons(const Fb2Element* parent, std::string_view name)
{
    std::vector<Fb2Person> out;
    if (!parent)
        return out;
    for (const Fb2Node& n : parent->children)
        if (const Fb2Element* e = n.element(); e && e->name == name) {
            Fb2Person p = fb2_next_person(*e);
            if (!fb2_person_name(p).empty())
                out.push_back(std::move(p));
        }
    return out;
}

// Splits the text at commas and drops blank pieces: "sea, ,war" gives "sea" and "war".
std::vector<std::string> fb2_next_keyword(const Fb2Element* parent)
{
    std::vector<std::string> out;
    const Fb2Element* k = parent ? parent->child("keywords") : nullptr;
    if (!k)
        return out;
    std::string text = fb2_node_text(*k);
    std::string_view rest = text;
    for (;;) {
        std::size_t comma = rest.find(',');
        // Without a comma left, the length is npos and substr takes the whole rest, so the last
        // keyword is stored before the loop ends.
        if (auto piece = fb2_trim_optional(rest.substr(0, comma)))
            out.push_back(std::move(*piece));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Flattens nested sequences into one list, each parent before its children. A sequence without a
// usable name is left out, but those inside it are still collected.
void fb2_collect_sequences(const Fb2Element& parent, std::vector<Fb2Sequence>& out)
{
    for (const Fb2Node& n : parent.children) {
        const Fb2Element* e = n.element();
        if (!e || e->name != "sequence")
            continue;
        const std::string* name = e->attribute("name");
        if (auto trimmed = name ? fb2_trim_optional(*name) : std::nullopt) {
            const std::string* number = e->attribute("number");
            std::optional<std::string> num = number ? fb2_trim_optional(*number) : std::nullopt;
            if (num == "0")
                num.reset();
            out.push_back(Fb2Sequence { std::move(*trimmed), std::move(num) });
        }
        fb2_collect_sequences(*e, out);
    }
}

// Only a reference inside the document counts: "#cover.jpg" gives the id "cover.jpg", and an href
// without the leading # gives none.
std::optional<std::string> cover_reference(const Fb2Element* title_info)
{
    const Fb2Element* cover = title_info ? title_info->child("coverpage") : nullptr;
    const Fb2Element* image = cover ? cover->child("image") : nullptr;
    const std::string* href = image ? image->attribute("href") : nullptr;
    if (!href || href->empty() || (*href)[0] != '#')
        return std::nullopt;
    return href->substr(1);
}

std::optional<std::string> read_date(const Fb2Element* title_info)
{
    const Fb2Element* d = title_info ? title_info->child("date") : nullptr;
    if (!d)
        return std::nullopt;
    // The value attribute wins over the element's text, unless it is blank.
    if (const std::string* value = d->attribute("value"))
        if (auto v = fb2_trim_optional(*value))
            return v;
    return fb2_trim_optional(fb2_node_text(*d));
}

// Standard Base64; the final padding may be complete, short or missing.
std::optional<std::string> decode_base64(std::string_view s)
{
    // Built once, on the first call. The index is cast to unsigned char because a plain char may
    // be negative for bytes above 127.
    static const auto table = [] {
        std::array<signed char, 256> t {};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    std::size_t pad = 0;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=')
        ++pad;
    std::string_view body = s.substr(0, s.size() - pad);
    // A last group of one character holds 6 bits, too few for a byte. Padding after a full group
    // is refused, as are two signs after a group of three. A group of two may have none, one or
    // two signs.
    std::size_t rem = body.size() % 4;
    if (rem == 1 || (rem == 0 && pad > 0) || (rem == 3 && pad > 1))
        return std::nullopt;
    std::string out;
    out.reserve((s.size() + 3) / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
        signed char v = table[static_cast<unsigned char>(c)];
        if (v < 0)
            return std::nullopt;
        // Old bits run off the top of acc harmlessly, as only the lowest ones are read. "TWE="
        // brings 18 bits: two bytes, "Ma", go out and the 2 bits left over are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Judges by the leading bytes alone, so a type declared in the file plays no part. The views
// returned point to literals and stay valid.
std::optional<std::string_view> sniff_image(std::string_view d)
{
    using namespace std::string_view_literals;
    if (d.size() < 3)
        return std::nullopt;
    if (d.starts_with("\xFF\xD8\xFF"sv))
        return "image/jpeg";
    if (d.size() >= 8 && d.starts_with("\x89PNG\r\n\x1A\n"sv))
        return "image/png";
    if (d.size() >= 6 && (d.starts_with("GIF87a"sv) || d.starts_with("GIF89a"sv)))
        return "image/gif";
    return std::nullopt;
}

// Keeps a very large max_bytes from wrapping round to a smaller limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Gives nothing for an image that is too large, is not valid Base64 or is of an unknown type; the
// caller turns that into a warning. The first size test allows half as much again, because raw
// still counts white space. With a limit of 1000, 2000 raw characters pass it (1500 is not above
// 1500), and the second test then judges the cleaned text by the limit itself.
std::optional<Fb2Binary> decode_binary(const Fb2Element& e, std::uint64_t max_bytes)
{
    std::uint64_t raw = 0;
    for (const Fb2Node& n : e.children)
        if (const std::string* t = n.text())
            raw += t->size();
    // Checked on lengths alone so that an oversized image is never copied.
    if (raw / 4 * 3 > saturating_add(max_bytes, max_bytes / 2))
        return std::nullopt;
    std::string cleaned;
    cleaned.reserve(static_cast<std::size_t>(raw));
    for (const Fb2Node& n : e.children) {
        const std::string* t = n.text();
        if (!t)
            continue;
        std::string_view s = *t;
        std::size_t i = 0;
        while (i < s.size()) {
            if (std::size_t w = white_space_at(s, i)) {
                i += w;
                continue;
            }
            cleaned += s[i++];
        }
    }
    if (cleaned.size() / 4 * 3 > max_bytes)
        return std::nullopt;
    std::optional<std::string> data = decode_base64(cleaned);
    if (!data)
        return std::nullopt;
    std::optional<std::string_view> type = sniff_image(*data);
    if (!type)
        return std::nullopt;
    return Fb2Binary { std::move(*data), std::string(*type) };
}

// Collects the ids, without #, that note links point to. A link counts if its type is "note" or
// its text looks like a marker, such as "[1]".
void fb2_collect_note_refs(const Fb2Element& e, NoteRefs& refs)
{
    for (const Fb2Node& n : e.children) {
        const Fb2Element* c = n.element();
        if (!c)
            continue;
        if (c->name == "a") {
            const std::string* href = c->attribute("href");
            std::string_view h = href ? trim_white_space(*href) : std::string_view();
            if (!h.empty() && h[0] == '#') {
                const std::string* type = c->attribute("type");
                if ((type && *type == "note") || fb2_is_note_marker(fb2_node_text(*c)))
                    refs.insert(std::string(h.substr(1)));
            }
        }
        fb2_collect_note_refs(*c, refs);
    }
}

// A section is a note only if a note link points to its id and its title is missing or is itself a
// marker. With a link to it, the title "1" makes a note and "Chapter 1" an ordinary section.
bool fb2_is_regular_section(const Fb2Element& section, const NoteRefs& refs)
{
    const std::string* id = section.attribute("id");
    if (!id || refs.empty() || !refs.contains(*id))
        return true;
    const Fb2Element* title = section.child("title");
    return title && !fb2_is_note_marker(fb2_node_text(*title));
}

// Uses the root locale, so the result does not depend on the user's language. If ICU fails, the
// text comes back unchanged and names already in lower case still match.
std::string unicode_lower(std::string_view s)
{
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &st), ucasemap_close);
    if (U_FAILURE(st))
        return std::string(s);
    // Lower case can take more bytes than the original in UTF-8, hence the spare room; the added 4
    // keeps the buffer non-empty for empty input.
    std::string out(s.size() * 3 + 4, '\0');
    st = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
        static_cast<int32_t>(s.size()), &st);
    if (U_FAILURE(st))
        return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool is_notes_name(std::string_view name)
{
    // Names longer than any notes name need no case mapping.
    std::string_view t = trim_white_space(name);
    if (t.size() > 64)
        return false;
    std::string lower = unicode_lower(t);
    for (std::string_view n : kNotesNames)
        if (n == lower)
            return true;
    return false;
}

// One ordinary section is enough to make the body normal text, and so is having no direct sections
// at all.
bool is_hidden_notes(const Fb2Element& body, const NoteRefs& refs)
{
    bool any = false;
    for (const Fb2Node& n : body.children) {
        const Fb2Element* e = n.element();
        if (!e || e->name != "section")
            continue;
        any = true;
        if (fb2_is_regular_section(*e, refs))
            return false;
    }
    return any;
}

// Keeps only the id, so that links to the body still find a target; its other attributes are
// dropped.
void fold_into(Fb2Element& main, Fb2Element&& body)
{
    Fb2Element section;
    section.name = "section";
    for (Fb2Attribute& a : body.attributes)
        if (a.name == "id")
            section.attributes.push_back(std::move(a));
    section.children = std::move(body.children);
    main.children.push_back(Fb2Node { std::move(section) });
}

} // namespace

// Accepts one to four digits or one to four stars: "[12]" and "***" pass, while "[]", "12345" and
// "1*" do not. Counting bytes is enough, since every accepted character is ASCII.
bool fb2_is_note_marker(std::string_view text)
{
    std::string_view t = trim_white_space(text);
    while (!t.empty() && (t.front() == '[' || t.front() == '{' || t.front() == '('))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ']' || t.back() == '}' || t.back() == ')'))
        t.remove_suffix(1);
    if (t.empty() || t.size() > kMaxMarkerLength)
        return false;
    bool digits = true, stars = true;
    for (char c : t) {
        digits &= c >= '0' && c <= '9';
        stars &= c == '*';
    }
    return digits || stars;
}

// Takes the document by value because it moves the bodies out of the tree. Warnings are appended
// as problems are met, so some may be present even when an error is returned.
platform::Result<Fb2Book, Fb2Error> fb2_decode(Fb2Document document, std::uint64_t max_binary_bytes, bool cover_only,
    std::vector<Fb2Warning>& warnings)
{
    Fb2Element& root = document.root;
    if (root.name != "FictionBook")
        return platform::err(Fb2Error { Fb2ErrorKind::not_fb2, {} });

    Fb2Book book;
    Fb2Meta& m = book.meta;
    const Fb2Element* description = root.child("description");
    const Fb2Element* ti = description ? description->child("title-info") : nullptr;
    const Fb2Element* pi = description ? description->child("publish-info") : nullptr;
    const Fb2Element* di = description ? description->child("document-info") : nullptr;

    m.title = child_text(ti, "book-title").value_or(std::string());
    m.authors = fb2_collect_persons(ti, "author");
    m.translators = fb2_collect_persons(ti, "translator");
    if (ti)
        for (const Fb2Node& n : ti->children)
            if (const Fb2Element* e = n.element(); e && e->name == "genre")
                if (auto g = fb2_trim_optional(fb2_node_text(*e)))
                    m.genres.push_back(std::move(*g));
    m.lang = child_text(ti, "lang");
    m.src_lang = child_text(ti, "src-lang");
    m.annotation_text = child_text(ti, "annotation");
    m.keywords = fb2_next_keyword(ti);
    m.date = read_date(ti);
    if (ti)
        fb2_collect_sequences(*ti, m.sequences);
    m.cover_id = cover_reference(ti);

    m.publisher = child_text(pi, "publisher");
    m.year = child_text(pi, "year");
    m.isbn = child_text(pi, "isbn");
    if (pi)
        fb2_collect_sequences(*pi, m.publish_sequences);

    m.document_id = child_text(di, "id");
    if (const Fb2Element* a = ti ? ti->child("annotation") : nullptr)
        book.annotation = *a;

    for (const Fb2Node& n : root.children) {
        const Fb2Element* e = n.element();
        if (!e || e->name != "binary")
            continue;
        const std::string* id = e->attribute("id");
        if (!id)
            continue;
        // With cover_only and no cover reference, no image is decoded.
        if (cover_only && (!m.cover_id || *id != *m.cover_id))
            continue;
        // For a repeated id the last image that decodes wins; a later one that fails leaves the
        // earlier in place.
        if (std::optional<Fb2Binary> b = decode_binary(*e, max_binary_bytes))
            book.binaries.insert_or_assign(*id, std::move(*b));
        else
            warnings.push_back(Fb2Warning { Fb2WarningKind::binary_skipped, *id, {}, 0 });
    }

    // Must run before the loop below, which empties the bodies as it moves them.
    NoteRefs refs;
    fb2_collect_note_refs(root, refs);

    bool have_main = false;
    for (Fb2Node& n : root.children) {
        Fb2Element* e = n.element();
        if (!e || e->name != "body")
            continue;
        const std::string* name = e->attribute("name");
        // A notes name decides first, even for the first body. The first body without one becomes
        // the main body, whatever its sections look like. Later ones are folded in if they have
        // some other name or hold ordinary sections.
        if (name && is_notes_name(*name)) {
            book.notes_bodies.push_back(std::move(*e));
        } else if (!have_main) {
            book.body = std::move(*e);
            have_main = true;
        } else if (name || !is_hidden_notes(*e, refs)) {
            fold_into(book.body, std::move(*e));
        } else {
            book.notes_bodies.push_back(std::move(*e));
        }
    }
    if (!have_main)
        return platform::err(Fb2Error { Fb2ErrorKind::no_body, {} });

    // Keeps the rule that cover_id is a key of binaries. A cover that was present but rejected
    // gets two warnings, one from the image loop and one here.
    if (m.cover_id && !book.binaries.contains(*m.cover_id)) {
        warnings.push_back(Fb2Warning { Fb2WarningKind::image_missing, *m.cover_id, {}, 0 });
        m.cover_id.reset();
    }
    return book;
}

} // namespace fb2
