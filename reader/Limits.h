#pragma once
// The limits with which a book is opened. Every caller fills its own record;
// the openers copy it. The defaults are the standard values.

#include <cstdint>

namespace reader {

struct ReaderLimits {
    std::uint64_t max_file_bytes = 4294967296;     // largest book file or in-memory archive
    std::uint64_t max_entries = 10000;             // most entries an archive may list
    std::uint64_t max_entry_bytes = 134217728;     // largest declared size of one entry
    std::uint64_t max_total_bytes = 4294967296;    // largest sum of declared sizes
    std::uint64_t max_ratio = 100;                 // largest uncompressed-to-compressed ratio
    std::uint64_t ratio_floor_bytes = 1048576;     // never refused for their ratio up to this size
    std::uint64_t max_document_bytes = 33554432;   // largest document or style sheet read
    std::uint64_t max_path_bytes = 1024;           // longest resource or package path
    std::uint64_t max_depth = 256;                 // deepest element nesting of a document
    std::uint64_t max_elements = 2000000;          // elements in one document
    std::uint64_t max_attributes_per_element = 256; // attributes read in one tag
    std::uint64_t max_attributes_total = 500000;   // attributes kept in one document
    std::uint64_t max_bytes = 167772160;           // byte budget of a parsed document tree
    bool sanitize_documents = false;               // documents are re-written before they are served
};

} // namespace reader
