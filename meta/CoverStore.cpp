/*
 * Keeps cover pictures and their JPEG thumbnails on disk under names made from the cover key. The
 * path functions check the key and give nothing for a bad one, so each store or lookup starts with
 * them. store_cover_image reuses files that already exist, and otherwise decodes the picture and
 * hands it to write_cover_files. Files are written through write_file_atomic, so a target name
 * never shows a half-written file.
 */
#include "meta/CoverStore.h"

#include "meta/CoverKey.h"
#include "meta/Thumbnail.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace meta {

namespace {

// Together with the process id this gives each temporary file its own name, across threads as well
// as processes.
std::atomic<std::uint64_t> g_partial_counter { 0 };

// Spreads files over subfolders named after the first two key characters: a key starting "ab12"
// goes to covers/ab/. The key must have been checked before.
std::filesystem::path prefixed(const std::filesystem::path& root, std::string_view folder, std::string_view key,
    std::string_view file)
{
    return root / std::string(folder) / std::string(key.substr(0, 2)) / std::string(file);
}

// A missing file or a failed lookup counts as false and does not throw.
bool is_file(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the data, so the rest is sent in the next round.
        done += std::size_t(n);
    }
    return true;
}

} // namespace

std::string_view cover_extension(std::string_view mime)
{
    if (mime == "image/webp")
        return "webp";
    if (mime == "image/png")
        return "png";
    if (mime == "image/gif")
        return "gif";
    // Any other type falls back to jpg, so it shares its path with image/jpeg.
    return "jpg";
}

std::optional<std::filesystem::path> cover_picture_path(const std::filesystem::path& root, std::string_view key,
    std::string_view mime)
{
    if (!is_cover_key(key))
        return std::nullopt;
    return prefixed(root, "covers", key, std::string(key) + "." + std::string(cover_extension(mime)));
}

std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& root, std::string_view key)
{
    if (!is_cover_key(key))
        return std::nullopt;
    return prefixed(root, "thumbs", key, std::string(key) + ".jpg");
}

std::optional<std::pair<std::filesystem::path, std::string>> cover_cache_path(const std::filesystem::path& root,
    std::string_view key)
{
    // The stored type is not recorded elsewhere here, so it is found by trying each extension. If
    // several files exist for a key, the first in this order wins. A bad key ends the search at
    // once.
    for (std::string_view mime : { "image/jpeg", "image/png", "image/gif", "image/webp" }) {
        auto p = cover_picture_path(root, key, mime);
        if (!p)
            return std::nullopt;
        if (is_file(*p))
            return std::make_pair(*p, std::string(mime));
    }
    return std::nullopt;
}

// Writes a temporary file beside the target and renames it over the target. Being in the same
// folder keeps the rename within one file system, where it replaces the old file in one step. A
// target without a folder part is refused.
bool write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes)
{
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    std::filesystem::path temp = folder
        / (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(g_partial_counter.fetch_add(1)));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, bytes);
    // close stands on the left so that it runs even after a failed write. Its own failure counts
    // too, as it can report a late write error.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// The picture must be the decoded form of cover.bytes, since the thumbnail and the returned size
// come from it.
CoverResult<StoredCover> write_cover_files(const std::filesystem::path& root, std::string_view key,
    const MetaCover& cover, const DecodedPicture& picture)
{
    auto cover_path = cover_picture_path(root, key, cover.mime);
    auto thumb_path = thumbnail_path(root, key);
    if (!cover_path || !thumb_path)
        return platform::err(CoverStoreError::Io);
    // Made before anything is written, so a failure here leaves no files behind.
    auto thumb = make_thumbnail(picture);
    if (!thumb)
        return platform::err(CoverStoreError::Undecodable);
    // If only the thumbnail fails, the cover stays on disk. store_cover_image asks for both files,
    // so its next call writes them again.
    if (!write_file_atomic(*cover_path, cover.bytes) || !write_file_atomic(*thumb_path, *thumb))
        return platform::err(CoverStoreError::Io);
    return StoredCover { *cover_path, *thumb_path, picture.width, picture.height };
}

CoverResult<StoredCover> store_cover_image(const std::filesystem::path& root, std::string_view key,
    const MetaCover& cover)
{
    auto cover_path = cover_picture_path(root, key, cover.mime);
    auto thumb_path = thumbnail_path(root, key);
    if (!cover_path || !thumb_path)
        return platform::err(CoverStoreError::Io);
    // With both files present, the picture is neither decoded in full nor written again.
    if (is_file(*cover_path) && is_file(*thumb_path)) {
        CoverDecodeLimits header_limits = LARGE_PICTURE_LIMITS;
        // Only the dimensions are wanted here, so the pixel limit is lifted while the other limits
        // stay.
        header_limits.max_pixels = UINT64_MAX;
        auto size = read_picture_size(cover.bytes, header_limits);
        if (!size)
            return platform::err(CoverStoreError::Undecodable);
        return StoredCover { *cover_path, *thumb_path, size->width, size->height };
    }
    auto picture = decode_cover_image(cover.bytes, LARGE_PICTURE_LIMITS);
    if (!picture)
        return platform::err(picture.error());
    return write_cover_files(root, key, cover, *picture);
}

} // namespace meta
