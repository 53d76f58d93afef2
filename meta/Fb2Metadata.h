#pragma once
// FictionBook metadata (plain, zipped, and zipped under an EPUB name) from
// the FictionBook loader's book model.

#include "meta/FileMetadata.h"

#include "fb2/Book.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace meta {

inline constexpr std::uint64_t kMaxWholeFileBytes = 268435456; // 256 MiB, FictionBook and PDF

[[nodiscard]] std::optional<MetaPerson> make_fb2_person(const fb2::Fb2Person& person, PersonRole role);

// The book model's fields, cleaned and capped as for every format.
void fill_from_fb2_book(const fb2::Fb2Book& book, FileMetadata& record);

[[nodiscard]] FileMetadata read_fb2_metadata(const std::filesystem::path& path);

} // namespace meta
