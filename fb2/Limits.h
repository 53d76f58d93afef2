#pragma once
// The limits every stage of FictionBook reading works under. The defaults are
// the values of the EPUB conversion and the reader windows.

#include <cstdint>

namespace fb2 {

struct Fb2Limits {
    std::uint64_t max_input_bytes = 268435456;    // 256 MiB, archive or not
    std::uint64_t max_unpacked_bytes = 536870912; // 512 MiB for the zipped document
    std::uint64_t max_unpack_ratio = 100;         // unpacked / packed size of that entry
    std::uint64_t max_archive_entries = 1000;
    std::uint64_t max_depth = 128;          // elements open at one time
    std::uint64_t max_elements = 4000000;   // start and empty-element tags
    std::uint64_t max_binary_bytes = 33554432; // 32 MiB for one decoded image
};

} // namespace fb2
