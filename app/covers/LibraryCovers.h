#pragma once
// What an open library tells the cover scheme: its own stored covers, the
// files of the same book, and the book file that carries a cover.

#include <memory>

#include "app/covers/CoverScheme.h"
#include "library/Pool.h"

namespace app::covers {

class LibraryCovers final : public CoverLibrary {
public:
    explicit LibraryCovers(std::shared_ptr<library::LibraryPool> pool);

    std::optional<std::filesystem::path> own_cover(std::string_view key) override;
    std::vector<std::string> sibling_file_hashes(std::string_view key) override;
    std::optional<std::pair<std::filesystem::path, std::string>> cover_source_file(std::string_view key) override;

private:
    std::shared_ptr<library::LibraryPool> m_pool;
};

} // namespace app::covers
