/*
 * Declares the generated asset tables and the hash that finds a path in them. A reader hashes the
 * path twice, through kSeeds and then kSlots, to reach a row that locates the compressed bytes.
 */
#pragma once
// The packed rows as the build writes them (see pack_assets.py).

#include <cstddef>

namespace app::config::packed {

struct AssetRow {
    const char* path;
    std::size_t path_len;
    // Counted from the start of zb_packed_assets.
    std::size_t offset;
    std::size_t packed_len;
    std::size_t raw_len;
};

extern const AssetRow kRows[];
extern const std::size_t kRowCount;
extern const std::size_t kSlotCount;
// Each slot holds an index into kRows, or a negative number when empty.
extern const int kSlots[];
extern const std::size_t kSeedCount;
extern const unsigned kSeeds[];
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const char* const kPageHashes0[];
extern const std::size_t kPageHashCount0;
extern const char* const kPageHashes1[];
extern const std::size_t kPageHashCount1;
extern const char* const kPageHashes2[];
extern const std::size_t kPageHashCount2;

// The concatenated Brotli streams, linked in from assets.bin.
extern "C" const unsigned char zb_packed_assets[];
extern "C" const unsigned char zb_packed_assets_end[];

// The tables only work with the hash they were built for, so any change here needs them rebuilt to
// match.
inline std::size_t fnv1a(const char* p, std::size_t n, unsigned seed)
{
    unsigned long long h = 0xCBF29CE484222325ull ^ seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Without the cast, a byte of 0x80 or more could be sign-extended and alter the upper bits
        // too.
        h ^= static_cast<unsigned char>(p[i]);
        h *= 0x100000001B3ull;
    }
    // These last steps mix the high bits into the low ones, which the callers' remainders depend
    // on.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

} // namespace app::config::packed
