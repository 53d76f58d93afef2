/*
 * Writes library metadata and a cover into a FictionBook file by editing its text rather than
 * serialising a parsed tree, so markup outside the edited ranges keeps its form.
 * embed_fb2_metadata takes plain or zipped input and hands the document to write_fb2_metadata,
 * which decodes it, replaces the title-info content, merges publish-info and appends the picture
 * as a binary element. Edits work on byte offsets, so a step looks up its tags again after an
 * earlier one has changed the text. The loader serves as the check before the edits and on the
 * finished result.
 */
#include "meta/Fb2Writer.h"

#include "meta/Unicode.h"
#include "meta/XmlText.h"

#include "fb2/DecodeText.h"
#include "fb2/Load.h"
#include "fb2/Parse.h"

#include <cmath>

namespace meta {

namespace {

constexpr std::string_view kXlinkAttribute = " xmlns:l=\"http://www.w3.org/1999/xlink\"";
constexpr std::uint64_t kFb2EntryCap = 104857600;

// Applied to plain documents and to a finished zip, since check_fb2_text hands both to the same
// loader. Input and unpacked size are capped at 100 MiB, the same figure as kFb2EntryCap.
fb2::Fb2Limits check_limits()
{
    fb2::Fb2Limits l;
    l.max_input_bytes = 104857600;
    l.max_unpacked_bytes = 104857600;
    l.max_unpack_ratio = 100;
    l.max_archive_entries = 1000;
    l.max_depth = 128;
    l.max_elements = 4000000;
    l.max_binary_bytes = 33554432;
    return l;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Standard base64 with padding: three bytes give four characters. The reserve is the exact length,
// so 4 bytes reserve (4 + 2) / 3 * 4 = 8.
std::string base64(std::span<const std::uint8_t> in)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. A single 0x4D becomes v = 0x4D0000, whose top two groups are 19
    // and 16, giving "TQ=="; with two bytes the third group is real and one "=" remains.
    if (std::size_t rest = in.size() - i) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(in[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Splits on Unicode white space. next_char moves i past a whole character, so the appended slice
// does not cut a multi-byte one, and runs of spaces give no empty words.
std::vector<std::string> words(std::string_view s)
{
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        char32_t c = next_char(s, i);
        if (is_white_space(c)) {
            if (!cur.empty())
                out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(s.substr(start, i - start));
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty())
            out += ' ';
        out += parts[i];
    }
    return out;
}

// Builds one indented element from plain text, which is trimmed and escaped here. The prefix is
// put directly before the name, so it has to bring its own colon.
std::string line(std::string_view prefix, std::string_view name, std::string_view text)
{
    std::string out = "      <";
    out += prefix;
    out += name;
    out += '>';
    out += xml_escape(trim(text));
    out += "</";
    out += prefix;
    out += name;
    out += ">\n";
    return out;
}

// Takes markup cut from the document, which is already escaped and must not go through xml_escape
// again.
std::string kept_line(const std::optional<std::string>& markup)
{
    return markup ? "      " + *markup + "\n" : std::string();
}

// Each id starts with "zolva-cover.", the mark by which remove_embedded_covers finds covers from
// earlier runs. Types other than PNG and WebP get the jpg name.
std::string cover_id(std::string_view media_type)
{
    if (media_type == "image/png")
        return "zolva-cover.png";
    if (media_type == "image/webp")
        return "zolva-cover.webp";
    return "zolva-cover.jpg";
}

std::string coverpage_reference(std::string_view prefix, std::string_view xlink, std::string_view id)
{
    std::string p(prefix);
    return "<" + p + "coverpage><" + p + "image " + std::string(xlink) + ":href=\"#" + std::string(id) + "\"/></" + p
        + "coverpage>";
}

// Offsets count from the start of the searched text and go stale once something before them is
// edited; the prefix is a copy and stays valid.
struct Span {
    std::size_t start = 0; // the start tag's "<"
    std::size_t gt = 0;    // its ">"
    std::string prefix;
};

// An empty result covers both a missing tag and one without its closing bracket. Callers that must
// tell these apart ask find_start_tag again.
std::optional<Span> start_tag(std::string_view text, std::string_view local, std::size_t from = 0)
{
    auto found = find_start_tag(text.substr(from), local);
    if (!found)
        return std::nullopt;
    auto gt = tag_end(text, from + found->pos);
    if (!gt)
        return std::nullopt;
    return Span { from + found->pos, *gt, found->prefix };
}

// Builds the content anew instead of patching it: of the old elements just keywords, lang,
// src-lang and coverpage can survive, and the rest comes from meta. The order of the appends
// follows the FictionBook schema, which fixes the sequence of title-info's children, so a new
// element has to go in at its own place.
std::string title_info_content(const std::string& old, std::string_view p, std::string_view xlink,
    const EmbedMeta& meta, const std::optional<std::string>& cover)
{
    const auto keywords = element_markup(old, "keywords");
    const auto lang = element_markup(old, "lang");
    const auto src_lang = element_markup(old, "src-lang");
    // Not looked up when a new cover is given, so the old reference is not written beside the new
    // one.
    const auto coverpage = cover ? std::nullopt : element_markup(old, "coverpage");

    std::string out = "\n";
    for (const auto& tag : meta.tags)
        if (!trim(tag).empty())
            out += line(p, "genre", tag);
    for (const auto& person : meta.authors)
        if (person.role == PersonRole::author)
            out += write_person_element(p, "author", person.name);
    out += line(p, "book-title", meta.title);
    if (meta.description && !trim(*meta.description).empty()) {
        out += "      <" + std::string(p) + "annotation>\n";
        std::string_view d = *meta.description;
        // One paragraph per non-blank line. For "a\n\nb" the starts are 0, 2 and 3; the middle
        // line is blank and skipped, and start = 5 passes the size of 4 and ends the loop.
        for (std::size_t start = 0; start <= d.size();) {
            std::size_t nl = d.find('\n', start);
            if (nl == std::string_view::npos)
                nl = d.size();
            std::string_view para = trim(d.substr(start, nl - start));
            if (!para.empty())
                out += "        <" + std::string(p) + "p>" + xml_escape(para) + "</" + std::string(p) + "p>\n";
            start = nl + 1;
        }
        out += "      </" + std::string(p) + "annotation>\n";
    }
    out += kept_line(keywords);
    if (meta.published && !trim(*meta.published).empty())
        out += line(p, "date", *meta.published);
    if (cover)
        out += "      " + coverpage_reference(p, xlink, *cover) + "\n";
    else
        out += kept_line(coverpage);
    if (!meta.languages.empty() && !trim(meta.languages.front()).empty())
        out += line(p, "lang", meta.languages.front());
    else
        out += kept_line(lang);
    out += kept_line(src_lang);
    for (const auto& person : meta.authors)
        if (person.role == PersonRole::translator)
            out += write_person_element(p, "translator", person.name);
    for (const auto& s : meta.series) {
        std::string_view name = trim(s.name);
        if (name.empty())
            continue;
        out += "      <" + std::string(p) + "sequence name=\"" + xml_escape(name) + "\"";
        if (s.index && std::isfinite(*s.index))
            out += " number=\"" + format_series_number(*s.index) + "\"";
        out += "/>\n";
    }
    out += "    ";
    return out;
}

// Updates publish-info, creating it if needed. Where the tags cannot be paired up it returns with
// the text unchanged, so title-info edits made earlier still stand.
void merge_publish_info(std::string& text, const EmbedMeta& meta)
{
    PublishInfo info;
    if (meta.publisher && !trim(*meta.publisher).empty())
        info.publisher = std::string(trim(*meta.publisher));
    if (meta.published)
        if (auto year = parse_date_parts(*meta.published).year)
            info.year = std::to_string(*year);
    for (const auto& id : meta.identifiers)
        if (iequals(id.scheme, "isbn")) {
            if (!trim(id.value).empty())
                info.isbn = std::string(trim(id.value));
            break;
        }
    const bool any = info.publisher || info.year || info.isbn;

    auto description = start_tag(text, "description");
    if (!description)
        return;
    auto desc_end_rel = find_end_tag(std::string_view(text).substr(description->gt + 1), "description");
    if (!desc_end_rel)
        return;
    const std::size_t desc_end = description->gt + 1 + *desc_end_rel;
    const std::string_view inside = std::string_view(text).substr(0, desc_end);

    // The search is confined to the description so that a publish-info tag further down is not
    // taken for this one.
    auto publish = start_tag(inside, "publish-info", description->gt + 1);
    if (!publish) {
        // No start tag, or one without ">" within the description.
        if (find_start_tag(inside.substr(description->gt + 1), "publish-info"))
            return;
        if (!any)
            return;
        const std::string p = description->prefix;
        insert_at(text, desc_end,
            "    <" + p + "publish-info>" + publish_info_content(p, info) + "</" + p + "publish-info>\n  ");
        return;
    }
    const std::string p = publish->prefix;
    // A self-closing tag has no content to fill, so the whole tag is replaced by an opening and
    // closing pair.
    if (text[publish->gt - 1] == '/') {
        if (!any)
            return;
        replace_range(text, publish->start, publish->gt + 1,
            "<" + p + "publish-info>" + publish_info_content(p, info) + "</" + p + "publish-info>");
        return;
    }
    auto end_rel = find_end_tag(std::string_view(text).substr(publish->gt + 1), "publish-info");
    if (!end_rel)
        return;
    const std::size_t content_begin = publish->gt + 1, content_end = content_begin + *end_rel;
    const std::string old = text.substr(content_begin, content_end - content_begin);
    // Book name, city and sequences are not among the values gathered from meta above, so their
    // markup is carried over. Publisher, year and isbn are written from meta alone, and one that
    // meta lacks disappears.
    info.book_name = element_markup(old, "book-name");
    info.city = element_markup(old, "city");
    info.sequences = sequence_elements(old);
    replace_range(text, content_begin, content_end, publish_info_content(p, info));
}

} // namespace

// A successful load is not enough, because the loader can get past some damage and report it as a
// warning. Decoding errors, elements it had to close and XML errors therefore count as failure;
// other warnings pass.
bool check_fb2_text(std::string_view bytes)
{
    auto loaded = fb2::fb2_load(bytes, check_limits());
    if (!loaded)
        return false;
    for (const auto& w : loaded->warnings)
        if (w.kind == fb2::Fb2WarningKind::decode_errors || w.kind == fb2::Fb2WarningKind::elements_closed
            || w.kind == fb2::Fb2WarningKind::xml_errors)
            return false;
    return true;
}

// Splits a display name into FictionBook's parts. "Doe, Jane Ann" gives last Doe, first Jane,
// middle Ann, and "Jane Ann Doe" the same through the word split. A blank name gives an empty
// string, so no empty element is written.
std::string write_person_element(std::string_view prefix, std::string_view tag, std::string_view name)
{
    const std::string_view n = trim(name);
    if (n.empty())
        return {};
    std::string first, middle, last, nickname;
    bool done = false;
    if (std::size_t comma = n.find(','); comma != std::string_view::npos) {
        const std::string_view surname = trim(n.substr(0, comma));
        const auto given = words(n.substr(comma + 1));
        if (!surname.empty() && !given.empty()) {
            last = surname;
            first = given[0];
            middle = join(given, 1, given.size());
            done = true;
        }
    }
    if (!done) {
        const auto parts = words(n);
        if (parts.size() == 1) {
            // A single word cannot be divided into first and last name, so it becomes a nickname,
            // which is then written alone.
            nickname = parts[0];
        } else {
            first = parts.front();
            last = parts.back();
            middle = join(parts, 1, parts.size() - 1);
        }
    }
    const std::string p(prefix), t(tag);
    auto el = [&](std::string_view name, const std::string& value) {
        return "<" + p + std::string(name) + ">" + xml_escape(value) + "</" + p + std::string(name) + ">";
    };
    std::string out = "      <" + p + t + ">";
    if (!nickname.empty()) {
        out += el("nickname", nickname);
    } else {
        out += el("first-name", first);
        if (!middle.empty())
            out += el("middle-name", middle);
        out += el("last-name", last);
    }
    out += "</" + p + t + ">\n";
    return out;
}

// Kept parts arrive as markup and new ones as plain text, hence kept_line for the first and line
// for the second. The order matches the FictionBook schema.
std::string publish_info_content(std::string_view prefix, const PublishInfo& info)
{
    std::string out = "\n";
    out += kept_line(info.book_name);
    if (info.publisher)
        out += line(prefix, "publisher", *info.publisher);
    out += kept_line(info.city);
    if (info.year)
        out += line(prefix, "year", *info.year);
    if (info.isbn)
        out += line(prefix, "isbn", *info.isbn);
    for (const auto& s : info.sequences)
        out += "      " + s + "\n";
    out += "    ";
    return out;
}

// Copies each element whole. The search goes on behind the end of the last one, so markup inside
// it is not listed a second time.
std::vector<std::string> sequence_elements(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (auto s = start_tag(text, "sequence", i)) {
        auto extent = element_extent(text, s->start, s->gt, "sequence");
        out.emplace_back(text.substr(extent.begin, extent.end - extent.begin));
        i = extent.end;
    }
    return out;
}

// Copies the text piece by piece and leaves out binaries whose id starts with "zolva-cover." in
// any letter case. Other binaries stay.
std::string remove_embedded_covers(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (true) {
        auto found = find_start_tag(text.substr(i), "binary");
        if (!found)
            break;
        const std::size_t lt = i + found->pos;
        auto gt = tag_end(text, lt);
        if (!gt)
            break;
        auto id = find_attribute(text.substr(lt, *gt - lt), "id");
        std::string lowered = id ? *id : std::string();
        for (char& c : lowered)
            c = lower(c);
        if (lowered.size() >= 12 && lowered.starts_with("zolva-cover.")) {
            out.append(text.substr(i, lt - i));
            i = element_extent(text, lt, *gt, "binary").end;
        } else {
            out.append(text.substr(i, *gt + 1 - i));
            i = *gt + 1;
        }
    }
    out.append(text.substr(i));
    return out;
}

// Returns the offset of the last FictionBook end tag, the place before which the new binary goes.
std::optional<std::size_t> find_root_end(std::string_view text)
{
    std::optional<std::size_t> last;
    std::size_t i = 0;
    while (auto found = find_end_tag(text.substr(i), "FictionBook")) {
        const std::size_t at = i + *found;
        last = at;
        auto gt = tag_end(text, at);
        if (!gt)
            break;
        i = *gt + 1;
    }
    return last;
}

EmbedResult<std::string> write_fb2_metadata(std::span<const std::uint8_t> bytes, const std::optional<EmbedMeta>& meta,
    const EmbedCover& cover)
{
    std::vector<fb2::Fb2Warning> notes;
    std::string text = fb2::fb2_decode_text(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), notes);
    for (const auto& n : notes) {
        // Bytes that did not decode would be lost for good once the text is written back.
        if (n.kind == fb2::Fb2WarningKind::decode_errors)
            return platform::err(EmbedError::bad_xml);
        // An encoding other than UTF-8 that the decoder had to assume or override may be wrong,
        // and saving the result could garble the book.
        if ((n.kind == fb2::Fb2WarningKind::encoding_assumed || n.kind == fb2::Fb2WarningKind::encoding_overridden)
            && n.encoding != "UTF-8")
            return platform::err(EmbedError::bad_xml);
    }
    // An XML declaration has to open the text, so a byte order mark goes before the declaration is
    // normalised.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    normalize_xml_declaration(text, true);
    if (!check_fb2_text(text))
        return platform::err(EmbedError::bad_xml);

    std::string root_prefix;
    // Prefix for the cover's href. A root that declares xlink keeps that name; otherwise it is
    // "l", declared on the root here if a cover needs it and it is missing.
    std::string xlink = "l";
    if (auto root = find_start_tag(text, "FictionBook")) {
        root_prefix = root->prefix;
        if (auto gt = tag_end(text, root->pos)) {
            const std::string_view tag = std::string_view(text).substr(root->pos, *gt - root->pos);
            if (find_attribute(tag, "xmlns:xlink"))
                xlink = "xlink";
            else if (!find_attribute(tag, "xmlns:l") && cover.bytes)
                insert_at(text, *gt, kXlinkAttribute);
        }
    }
    const std::optional<std::string> id = cover.bytes ? std::optional(cover_id(cover.media_type)) : std::nullopt;

    // Looked up after the root edit, since an added namespace shifts the offsets behind it.
    auto title_info = start_tag(text, "title-info");
    if (!title_info)
        return platform::err(EmbedError::bad_xml);
    auto end_rel = find_end_tag(std::string_view(text).substr(title_info->gt + 1), "title-info");
    if (!end_rel)
        return platform::err(EmbedError::bad_xml);
    const std::size_t content_begin = title_info->gt + 1, content_end = content_begin + *end_rel;
    const std::string old = text.substr(content_begin, content_end - content_begin);
    const std::string& p = title_info->prefix;

    if (meta) {
        replace_range(text, content_begin, content_end, title_info_content(old, p, xlink, *meta, id));
        merge_publish_info(text, *meta);
    } else if (id) {
        const std::string reference = coverpage_reference(p, xlink, *id);
        std::string content = old;
        // With a cover alone, title-info keeps its other elements. An existing coverpage is
        // replaced, self-closing or not; otherwise the reference goes before lang, its place in
        // the schema, or to the end when there is no lang.
        if (auto cp = start_tag(content, "coverpage")) {
            if (content[cp->gt - 1] == '/') {
                replace_range(content, cp->start, cp->gt + 1, reference);
            } else {
                auto close = find_end_tag(std::string_view(content).substr(cp->gt + 1), "coverpage");
                if (!close)
                    return platform::err(EmbedError::bad_xml);
                auto close_gt = tag_end(content, cp->gt + 1 + *close);
                if (!close_gt)
                    return platform::err(EmbedError::bad_xml);
                replace_range(content, cp->start, *close_gt + 1, reference);
            }
        } else if (find_start_tag(content, "coverpage")) {
            return platform::err(EmbedError::bad_xml); // a coverpage start tag without ">"
        } else if (auto lang = find_start_tag(content, "lang")) {
            insert_at(content, lang->pos, reference);
        } else {
            content += reference;
        }
        replace_range(text, content_begin, content_end, content);
    }

    if (id) {
        // Old covers go before the new binary comes in, since its id has the same start and would
        // be removed too. The root end is looked up after that, on the shortened text.
        text = remove_embedded_covers(text);
        auto root_end = find_root_end(text);
        if (!root_end)
            return platform::err(EmbedError::bad_xml);
        insert_at(text, *root_end,
            "\n<" + root_prefix + "binary id=\"" + *id + "\" content-type=\"" + cover.media_type + "\">"
                + base64(*cover.bytes) + "</" + root_prefix + "binary>\n");
    }
    return text;
}

EmbedResult<std::vector<std::uint8_t>> embed_fb2_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover)
{
    if (bytes.size() > kMaxEmbedFb2)
        return platform::err(EmbedError::too_large);
    if (!meta && !cover.bytes)
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());

    // These four bytes, "PK" followed by 3 and 4, are the signature of a zip's local file header.
    const bool zipped = bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
    if (!zipped) {
        std::string doc = ZB_TRY(write_fb2_metadata(bytes, meta, cover));
        if (!check_fb2_text(doc))
            return platform::err(EmbedError::bad_xml);
        return std::vector<std::uint8_t>(doc.begin(), doc.end());
    }

    auto opened = EmbedArchive::open(bytes);
    if (!opened)
        return platform::err(opened.error());
    EmbedArchive& in = **opened;
    std::optional<std::size_t> document;
    // The whole archive is scanned before output starts, so an encrypted entry anywhere stops the
    // job. The first FictionBook entry is the document to edit; later ones are copied raw.
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const EmbedEntry& e = in.entries()[i];
        if (e.encrypted)
            return platform::err(EmbedError::drm);
        if (!e.folder && !document && fb2::is_fb2_entry_name(e.name))
            document = i;
    }
    if (!document)
        return platform::err(EmbedError::bad_xml);

    // Allows for base64 growth: 10 cover bytes count as 10 / 3 * 4 + 4 = 16, which is their
    // encoded length.
    std::size_t reserve = bytes.size() + 8192;
    if (cover.bytes)
        reserve += cover.bytes->size() / 3 * 4 + 4;
    auto w = EmbedWriter::create(reserve);
    if (!w)
        return platform::err(w.error());
    EmbedWriter& out = **w;
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const EmbedEntry& e = in.entries()[i];
        // The document is rewritten at its own position and under its own name, so the order of
        // the entries stays.
        if (i == *document) {
            std::vector<std::uint8_t> raw = ZB_TRY(in.read(i, kFb2EntryCap));
            std::string doc = ZB_TRY(write_fb2_metadata(raw, meta, cover));
            if (!check_fb2_text(doc))
                return platform::err(EmbedError::bad_xml);
            if (!out.add(e.name, std::vector<std::uint8_t>(doc.begin(), doc.end()), false))
                return platform::err(EmbedError::io_failed);
            continue;
        }
        if (e.folder)
            continue;
        auto copied = out.copy_raw(in, i);
        if (!copied)
            return platform::err(copied.error() == EmbedError::unreadable ? EmbedError::unreadable
                                                                           : EmbedError::io_failed);
    }
    auto result = out.finish();
    if (!result)
        return platform::err(EmbedError::io_failed);
    // The document was checked before it was packed; this load goes through the finished zip and
    // so covers the archive too.
    if (!check_fb2_text(std::string_view(reinterpret_cast<const char*>(result->data()), result->size())))
        return platform::err(EmbedError::bad_xml);
    return result;
}

} // namespace meta
