/*
 * Replaces the ComicInfo document of a comic archive held in memory. It picks the existing
 * document that counts, hands it to the caller's rewrite function, checks that the answer parses
 * as XML, and then writes a new archive from the raw entries plus that answer. Any failure ends
 * the work with an error and the input bytes are never changed.
 */
#include "meta/CbzRewrite.h"

#include "meta/Comic.h"
#include "meta/PageOrder.h"

#include "xml/Parser.h"

#include <algorithm>

namespace meta {

namespace {

constexpr xml::XmlLimits kCheckLimits { 32, 20000, 64, 256 };

bool is_rar(std::span<const std::uint8_t> bytes)
{
    // Six bytes are compared, hence the size check before std::equal.
    static constexpr std::uint8_t kSig[] = { 'R', 'a', 'r', '!', 0x1A, 0x07 };
    return bytes.size() > 5 && std::equal(std::begin(kSig), std::end(kSig), bytes.begin());
}

// Counts both kinds of slash: "a/ComicInfo.xml" has depth 2, a name at the root has 1.
std::size_t depth_of(std::string_view name)
{
    return std::size_t(std::count_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; })) + 1;
}

struct Candidate {
    std::string name;
    std::size_t index = 0;
    std::size_t depth = 0;
};

} // namespace

EmbedResult<std::vector<std::uint8_t>> rebuild_cbz(std::span<const std::uint8_t> bytes, const ComicInfoRewrite& rewrite)
{
    if (is_rar(bytes))
        return platform::err(EmbedError::unsupported);
    if (bytes.size() > kMaxEmbedCbz)
        return platform::err(EmbedError::too_large);
    auto opened = EmbedArchive::open(bytes);
    if (!opened)
        return platform::err(opened.error());
    EmbedArchive& in = **opened;

    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const EmbedEntry& e = in.entries()[i];
        // Checked before folders are skipped, so one encrypted entry of any kind refuses the whole
        // archive.
        if (e.encrypted)
            return platform::err(EmbedError::drm);
        if (e.folder)
            continue;
        if (is_comicinfo_entry(e.name))
            candidates.push_back({ e.name, i, depth_of(e.name) });
    }
    // The shallowest document wins, then the first in page-name order; equal names keep their
    // archive order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return compare_page_names(a.name, b.name) < 0;
    });

    std::optional<std::vector<std::uint8_t>> old;
    if (!candidates.empty()) {
        auto read = in.read(candidates.front().index, kComicInfoCap);
        if (!read)
            return platform::err(read.error());
        old = std::move(read).value();
    }
    auto text = rewrite(old);
    if (!text)
        return platform::err(text.error());
    // Checked before writing starts, so a broken document never reaches the archive.
    if (!xml::xml_parse_document(*text, kCheckLimits))
        return platform::err(EmbedError::bad_xml);
    // The new document takes the chosen one's name, so it stays in the same folder.
    const std::string name = candidates.empty() ? std::string("ComicInfo.xml") : candidates.front().name;

    auto w = EmbedWriter::create(bytes.size() + 4096);
    if (!w)
        return platform::err(w.error());
    EmbedWriter& out = **w;
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const EmbedEntry& e = in.entries()[i];
        // Drops all ComicInfo entries, not just the chosen one, so the new document is the only
        // one left.
        if (e.folder || is_comicinfo_entry(e.name))
            continue;
        auto copied = out.copy_raw(in, i);
        if (!copied)
            return platform::err(copied.error());
    }
    if (auto added = out.add(name, { text->begin(), text->end() }, false); !added)
        return platform::err(added.error());
    return out.finish();
}

} // namespace meta
