/*
 * Creates a uniquely named folder on construction and deletes it with its contents on destruction.
 */
#pragma once
// A fresh folder per test, removed afterwards.

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace app::settings::testing {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so it needs a buffer it can
        // change.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zb-settings-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        m_path = made ? made : tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have removed write permission, which would stop the deletion. Errors go into
        // ec because a destructor must not throw.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace app::settings::testing
