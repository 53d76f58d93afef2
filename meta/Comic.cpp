/*
 * Turns a comic archive on disk into a ComicMetadata. read_comic_metadata checks the leading
 * bytes, opens the file as a ZIP, reads the best placed ComicInfo.xml, collects the page pictures
 * in page order and last picks a cover among them. Page numbers from the ComicInfo document are
 * positions in that page list, so they can be checked only once the list is complete. A failure
 * comes back as an otherwise empty result with its problem set.
 */
#include "meta/Comic.h"

#include "meta/ComicEntry.h"
#include "meta/EpubCover.h"
#include "meta/PageOrder.h"
#include "meta/Picture.h"
#include "meta/ReadMetadata.h"

#include "reader/BookArchive.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace meta {

namespace {

constexpr std::uint64_t kMaxComicFile = 4294967296; // 4 GiB

ComicMetadata with_problem(ReadProblem p, bool is_protected = false)
{
    ComicMetadata c;
    c.metadata.problem = p;
    c.metadata.is_protected = is_protected;
    return c;
}

// Up to n leading bytes; nothing when the file cannot be opened or read.
std::optional<std::string> leading_bytes(const std::filesystem::path& path, std::size_t n)
{
    // A read may return less than asked, so the loop goes on until n bytes or the end of the file.
    // A shorter file gives a shorter string, which callers must check before comparing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out.data() + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

} // namespace

ComicMetadata read_comic_metadata(const std::filesystem::path& path)
{
    // Eight bytes cover both signatures tested below, six for RAR and four for a ZIP local file
    // header. Each test checks the length first, since the file may be shorter.
    auto head = leading_bytes(path, 8);
    if (!head)
        return with_problem(ReadProblem::unreadable);
    if (head->size() >= 6 && std::memcmp(head->data(), "Rar!\x1A\x07", 6) == 0)
        return with_problem(ReadProblem::unsupported);
    if (head->size() < 4 || std::memcmp(head->data(), "PK\x03\x04", 4) != 0)
        return with_problem(ReadProblem::unreadable);

    auto opened = reader::open_archive_file(path, epub_read_limits());
    if (!opened) {
        if (opened.error() != reader::ReaderError::too_large)
            return with_problem(ReadProblem::unreadable);
        // too_large is passed on only for a file over kMaxComicFile. When another limit was hit,
        // or the size cannot be read, the archive counts as suspicious.
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        return with_problem(!ec && size > kMaxComicFile ? ReadProblem::too_large : ReadProblem::suspicious_archive);
    }
    const reader::BookArchive& archive = **opened;
    const auto& entries = archive.entries();

    // The names of the file entries, in central-directory order.
    std::vector<std::pair<std::string, std::size_t>> files(archive.names().begin(), archive.names().end());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    std::optional<ComicInfoData> info;
    {
        // Points into files, which must not change until the entry has been read.
        const std::pair<std::string, std::size_t>* best = nullptr;
        std::size_t best_depth = 0;
        for (const auto& f : files) {
            auto depth = match_comic_info_entry(f.first);
            if (!depth)
                continue;
            // The shallowest match wins, so ComicInfo.xml beats Extras/ComicInfo.xml. At equal
            // depth the lower page name wins, and on a full tie the earlier entry stays.
            if (!best || *depth < best_depth
                || (*depth == best_depth && compare_page_names(f.first, best->first) < 0)) {
                best = &f;
                best_depth = *depth;
            }
        }
        // An encrypted or oversized document is passed over without trying the next best one; the
        // comic is then read without it. Only a read that breaks the cap in spite of the declared
        // size rejects the archive.
        if (best && !entries[best->second].encrypted && entries[best->second].size <= kComicInfoCap) {
            auto bytes = reader::archive_read_entry_capped(archive, best->second, kComicInfoCap);
            if (!bytes && bytes.error() == reader::ReaderError::too_large)
                return with_problem(ReadProblem::suspicious_archive);
            if (bytes)
                info = read_comic_info(*bytes);
        }
    }

    std::vector<std::pair<std::string, std::size_t>> candidates;
    for (const auto& f : files)
        if (!entry_path_is_unsafe(f.first) && !match_comic_info_entry(f.first))
            candidates.push_back(f);
    // The stable sort keeps names that compare equal in central-directory order, so page numbers
    // do not vary between runs.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const auto& a, const auto& b) { return compare_page_names(a.first, b.first) < 0; });

    // Runs parallel to c.pages: page_entries[i] is the archive index of page i. Both must grow
    // together.
    std::vector<std::size_t> page_entries;
    ComicMetadata c;
    bool saw_encrypted = false;
    for (const auto& cand : candidates) {
        const auto& e = entries[cand.second];
        if (e.encrypted) {
            // Matters only when no page is found: the result is then marked protected. With some
            // readable pages, encrypted ones are just left out.
            saw_encrypted = true;
            continue;
        }
        if (e.size == 0 || e.size > kComicPageMax)
            continue;
        auto bytes = reader::archive_read_entry(archive, cand.second, kComicSniffBytes);
        if (!bytes) {
            if (bytes.error() == reader::ReaderError::too_large)
                return with_problem(ReadProblem::suspicious_archive);
            continue;
        }
        // The content decides what a page is, not the file extension, so text files and other
        // extras drop out here.
        if (!sniff_image_mime(*bytes))
            continue;
        c.pages.push_back(cand.first);
        page_entries.push_back(cand.second);
    }
    if (c.pages.empty())
        return with_problem(ReadProblem::unreadable, saw_encrypted);
    c.page_count = c.pages.size();

    if (info) {
        // Replaces the whole metadata, so the cover has to be set after this.
        c.metadata = std::move(info->metadata);
        c.front_cover = info->front_cover;
        c.manga_rtl = info->manga_rtl;
        // Indexes past the last page are dropped here, because read_comic_info does not know the
        // page count.
        for (auto d : info->double_pages)
            if (d < c.page_count)
                c.double_pages.push_back(d);
    }

    // The declared front cover goes first, then the pages from the start, up to kComicCoverTries
    // in all. With front_cover 3 the order is 3, 0, 1, 2, 4 and so on.
    std::vector<std::size_t> tries;
    if (c.front_cover && *c.front_cover < c.page_count)
        tries.push_back(std::size_t(*c.front_cover));
    for (std::size_t i = 0; i < c.pages.size() && tries.size() < kComicCoverTries; ++i)
        if (tries.empty() || i != tries.front())
            tries.push_back(i);
    for (std::size_t page : tries) {
        std::size_t entry = page_entries[page];
        if (entries[entry].size > kCoverPictureCap)
            continue;
        auto bytes = reader::archive_read_entry_capped(archive, entry, kCoverPictureCap);
        if (!bytes) {
            if (bytes.error() == reader::ReaderError::too_large)
                return with_problem(ReadProblem::suspicious_archive);
            continue;
        }
        auto mime = sniff_image_mime(*bytes);
        // A page needs only a known signature, but the cover must also decode. If no try passes,
        // the comic is returned without a cover.
        if (!mime || !decode_cover_image(*bytes, LARGE_PICTURE_LIMITS))
            continue;
        c.metadata.cover = MetaCover { std::move(bytes).value(), std::string(*mime) };
        break;
    }
    return c;
}

} // namespace meta
