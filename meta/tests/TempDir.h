/*
 * Gives a test its own folder under the system temp directory, created on construction and removed
 * with its contents on destruction.
 */
#pragma once
// A private folder for files the readers open by path.

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

namespace meta::test {

class TempDir {
public:
    // The process id in the name keeps test processes running at once apart.
    explicit TempDir(const std::string& tag)
        : m_dir(std::filesystem::temp_directory_path() / ("zb-" + tag + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_dir);
    }
    ~TempDir() { std::filesystem::remove_all(m_dir); }

    // The stream closes when the function returns, so the caller can open the path at once.
    std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const
    {
        auto p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    const std::filesystem::path& path() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

} // namespace meta::test
