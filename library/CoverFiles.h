#pragma once
// Cover pictures in the library's own store, named by the SHA-256 of their
// bytes: .zolvabooks/covers/<first two characters>/<key>.<jpg|png|webp>.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"

namespace library {

struct LibraryHandle;

struct StoredCover {
    std::string key;
    std::optional<std::filesystem::path> written; // the file this call created
};

// JPEG, PNG or WebP by their leading bytes; "image/jpeg", "image/png" or
// "image/webp"; none for anything else.
std::optional<std::string> cover_kind(std::string_view bytes);

// Stores a picture whose leading bytes match the declared type exactly; the
// same bytes stored twice give the same key and write nothing the second time.
[[nodiscard]] LibResult<StoredCover> store_book_cover(const LibraryHandle& h, std::string_view bytes, std::string_view declared_type);

// Deletes the files a failed caller wrote; never a cover that was there before.
void discard_written_covers(const std::vector<StoredCover>& covers);

} // namespace library
