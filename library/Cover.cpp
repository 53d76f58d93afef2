/*
 * Recognises cover pictures, checks them and stores them in the library's covers folder under the
 * hash of their bytes. import_cover_image reads a file and takes one of two paths: without a cache
 * folder, sniff_cover_mime checks the picture with the installed decoder, or by its structure if
 * there is none; with one, only the signature is checked here and the installed cache store
 * decides. cover_file_path finds a stored picture by its key. Both hooks are process-wide, and
 * while no store is installed, an import with a cache folder fails.
 */
#include "library/Cover.h"

#include "library/Files.h"
#include "library/Library.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace library {

namespace fs = std::filesystem;

namespace {

// Guards both hooks below. A hook is copied under the lock and the copy called after its release,
// so a slow decode does not hold up other threads.
std::mutex g_mutex;
CoverDecoder g_decoder;
CoverCacheStore g_cache;

uint32_t be32(std::string_view b, std::size_t at)
{
    // The step through uint8_t matters where char is signed: byte 0x89 would otherwise widen to
    // 0xFFFFFF89 and spoil the other bits.
    return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16)
        | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}
uint32_t le32(std::string_view b, std::size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8)
        | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint8_t u8(std::string_view b, std::size_t at) { return static_cast<uint8_t>(b[at]); }

using Outcome = platform::Result<DecodedSize, DecodeFailure>;

Outcome png_size(std::string_view b)
{
    // The 33 bytes are the 8-byte signature and the whole IHDR chunk, 4 + 4 + 13 + 4, with the
    // width at 16 and the height at 20.
    if (b.size() < 33 || b.substr(12, 4) != "IHDR")
        return platform::err(DecodeFailure::damaged);
    // Only a 4-byte CRC follows the type of the closing chunk, so the type starts 8 bytes from the
    // end; a file cut short fails here.
    if (b.size() < 12 || b.substr(b.size() - 8, 4) != "IEND")
        return platform::err(DecodeFailure::damaged);
    return DecodedSize { be32(b, 16), be32(b, 20) };
}

Outcome jpeg_size(std::string_view b)
{
    if (b.size() < 4 || u8(b, b.size() - 2) != 0xFF || u8(b, b.size() - 1) != 0xD9)
        return platform::err(DecodeFailure::damaged);
    std::size_t i = 2;
    while (i + 9 < b.size()) {
        if (u8(b, i) != 0xFF)
            return platform::err(DecodeFailure::damaged);
        uint8_t marker = u8(b, i + 1);
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next marker at 2 + 2 + 16 = 20.
        std::size_t len = (static_cast<std::size_t>(u8(b, i + 2)) << 8) | u8(b, i + 3);
        // C4, C8 and CC lie within the range of the frame headers but are none. A frame header
        // gives the height before the width, hence the order of the offsets below.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof)
            return DecodedSize { (static_cast<uint32_t>(u8(b, i + 7)) << 8) | u8(b, i + 8),
                (static_cast<uint32_t>(u8(b, i + 5)) << 8) | u8(b, i + 6) };
        if (len < 2)
            return platform::err(DecodeFailure::damaged);
        i += 2 + len;
    }
    return platform::err(DecodeFailure::damaged);
}

Outcome webp_size(std::string_view b)
{
    if (b.size() < 30 || le32(b, 4) + 8 != b.size())
        return platform::err(DecodeFailure::damaged);
    std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X")
        return DecodedSize { 1 + (le32(b, 24) & 0xFFFFFF), 1 + (le32(b, 27) & 0xFFFFFF) };
    if (chunk == "VP8L") {
        // Two 14-bit fields, each holding one less than the size: 802915 is 99 + 49 * 16384, which
        // gives 100 by 50.
        uint32_t bits = le32(b, 21);
        return DecodedSize { 1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF) };
    }
    // The top two bits of each 16-bit field hold a scaling hint, so the mask keeps the lower 14.
    if (chunk == "VP8 ")
        return DecodedSize { static_cast<uint32_t>(u8(b, 26) | (u8(b, 27) << 8)) & 0x3FFF,
            static_cast<uint32_t>(u8(b, 28) | (u8(b, 29) << 8)) & 0x3FFF };
    return platform::err(DecodeFailure::damaged);
}

Outcome structural_check(std::string_view bytes, std::string_view mime)
{
    if (mime == "image/png")
        return png_size(bytes);
    if (mime == "image/jpeg")
        return jpeg_size(bytes);
    return webp_size(bytes);
}

std::optional<std::string> signature_mime(std::string_view b)
{
    if (b.size() >= 3 && u8(b, 0) == 0xFF && u8(b, 1) == 0xD8 && u8(b, 2) == 0xFF)
        return std::string("image/jpeg");
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return std::string("image/png");
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
        return std::string("image/webp");
    return std::nullopt;
}

bool valid_key(std::string_view key)
{
    // Only lower-case hex passes, so a key that goes into a path can't bring in a separator or a
    // dot.
    if (key.size() != 64)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

void set_cover_decoder(CoverDecoder d)
{
    std::lock_guard lock(g_mutex);
    g_decoder = std::move(d);
}

void set_cover_cache_store(CoverCacheStore s)
{
    std::lock_guard lock(g_mutex);
    g_cache = std::move(s);
}

LibResult<std::string> sniff_cover_mime(std::string_view bytes)
{
    if (bytes.size() > MAX_COVER_BYTES)
        return platform::err(LibraryError::cover(CoverError::too_big));
    auto mime = signature_mime(bytes);
    if (!mime)
        return platform::err(LibraryError::cover(CoverError::unsupported));
    CoverDecoder decoder;
    {
        std::lock_guard lock(g_mutex);
        decoder = g_decoder;
    }
    auto decoded = decoder ? decoder(bytes, *mime) : structural_check(bytes, *mime);
    if (!decoded)
        return platform::err(LibraryError::cover(decoded.error() == DecodeFailure::limit ? CoverError::too_many_pixels : CoverError::damaged));
    if (decoded->width == 0 || decoded->height == 0)
        return platform::err(LibraryError::cover(CoverError::damaged));
    // A picture of 8000 by 7000 has both sides within the limit but 56000000 pixels, so it is
    // refused; 8000 by 6000, with 48000000, passes.
    if (decoded->width > MAX_COVER_SIDE || decoded->height > MAX_COVER_SIDE
        || static_cast<uint64_t>(decoded->width) * decoded->height > MAX_COVER_PIXELS)
        return platform::err(LibraryError::cover(CoverError::too_many_pixels));
    return *mime;
}

std::optional<fs::path> cover_file_path(const fs::path& library_folder, std::string_view key)
{
    if (!valid_key(key))
        return std::nullopt;
    fs::path folder = library_folder / DATA_FOLDER / "covers" / std::string(key.substr(0, 2));
    for (const char* ext : { "jpg", "png", "webp" }) {
        fs::path p = folder / (std::string(key) + "." + ext);
        if (examine(p, true).regular)
            return p;
    }
    return std::nullopt;
}

std::optional<std::string> import_cover_image(const fs::path& library_folder, const std::optional<fs::path>& cache_folder,
    const fs::path& source)
{
    PathFacts f = examine(source, true);
    if (!f.regular || f.size > MAX_COVER_BYTES)
        return std::nullopt;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    // The file may have grown since its size was examined, so the bytes really read are measured
    // again.
    if (bytes.size() > MAX_COVER_BYTES)
        return std::nullopt;
    const std::string key = sha256_hex(bytes);
    std::string mime;
    if (!cache_folder) {
        auto m = sniff_cover_mime(bytes);
        if (!m)
            return std::nullopt;
        mime = *m;
    } else {
        auto m = signature_mime(bytes);
        if (!m)
            return std::nullopt;
        mime = *m;
        CoverCacheStore store;
        {
            std::lock_guard lock(g_mutex);
            store = g_cache;
        }
        if (!store || !store(*cache_folder, key, bytes, mime))
            return std::nullopt;
    }
    // Looked up under each known extension, and only after the cache store has run, so a picture
    // already in the library still reaches the cache.
    if (cover_file_path(library_folder, key))
        return key;
    fs::path folder = library_folder / DATA_FOLDER / "covers" / key.substr(0, 2);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::nullopt;
    std::string ext = mime == "image/png" ? "png" : mime == "image/webp" ? "webp" : "jpg";
    if (!write_file_replacing(folder / (key + "." + ext), bytes))
        return std::nullopt;
    return key;
}

} // namespace library
