// Embedding must not make a book less valid: epubcheck finds no error in the
// result that it did not find in the source.

#include "meta/Embed.h"

#include "meta/tests/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>

using namespace meta;

namespace {

const char* kEpubCheck = "/usr/share/java/epubcheck.jar";

std::vector<std::uint8_t> read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Errors and fatal errors without their line and column and without the
// archive's own path, so that the lists of two files compare.
std::multiset<std::string> epubcheck_errors(const std::filesystem::path& file)
{
    const std::string cmd = "java -jar " + std::string(kEpubCheck) + " '" + file.string() + "' 2>&1";
    std::multiset<std::string> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        text.append(buf, n);
    ::pclose(p);
    const std::regex position(R"(\(-?\d+,-?\d+\))");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("ERROR") && !line.starts_with("FATAL"))
            continue;
        line = std::regex_replace(line, position, "");
        for (std::size_t at; (at = line.find(file.string())) != std::string::npos;)
            line.erase(at, file.string().size());
        out.insert(line);
    }
    return out;
}

EmbedMeta record()
{
    EmbedMeta m;
    m.title = "Harbour Lights";
    m.subtitle = "A Novel";
    m.authors = { { "Ann Author", "Author, Ann", PersonRole::author }, { "Ed Editor", std::nullopt, PersonRole::editor } };
    m.series = { { 3.0, "Harbour" }, { 1.5, "Coast" } };
    m.tags = { "Sea" };
    m.languages = { "en" };
    m.identifiers = { { "isbn", "9780306406157" }, { "goodreads", "123" } };
    m.description = "A quiet town & a storm.";
    m.publisher = "Dock Press";
    m.published = "2019-07-01";
    return m;
}

TEST(EpubCheck, NoNewErrorsAfterEmbedding)
{
    if (!std::filesystem::exists(kEpubCheck))
        GTEST_SKIP() << "epubcheck is not installed";
    test::TempDir dir("epubcheck");
    std::filesystem::create_directories(dir.path() / "src");
    std::filesystem::create_directories(dir.path() / "out");

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> books;
    for (const char* file : { "/usr/share/doc/live-manual/epub/live-manual.en.epub",
             "/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub" })
        if (std::filesystem::exists(file))
            books.emplace_back(std::filesystem::path(file).filename().string(), read_file(file));
    if (std::system("command -v pandoc >/dev/null 2>&1") == 0) {
        std::ofstream(dir.path() / "book.md") << "% A Book\n% Some Body\n\n# One\n\nText.\n\n# Two\n\nMore text.\n";
        for (const char* form : { "epub2", "epub3" }) {
            auto out = dir.path() / (std::string(form) + ".epub");
            const std::string cmd = "pandoc '" + (dir.path() / "book.md").string() + "' -t " + form + " -o '"
                + out.string() + "'";
            if (std::system(cmd.c_str()) == 0)
                books.emplace_back(std::string("pandoc-") + form + ".epub", read_file(out));
        }
    }
    ASSERT_FALSE(books.empty());

    const std::vector<std::uint8_t> jpeg = read_file(std::string(ZB_SOURCE_DIR) + "/meta/tests/data/cover.jpg");
    ASSERT_FALSE(jpeg.empty());
    std::vector<std::future<std::multiset<std::string>>> before, after;
    for (const auto& [name, bytes] : books) {
        auto embedded = embed_epub_metadata(bytes, record(), EmbedCover { jpeg, "image/jpeg" }, record().title, true);
        ASSERT_TRUE(embedded) << name << ": " << int(embedded.error());
        auto src = dir.write("src/" + name, bytes);
        auto out = dir.write("out/" + name, *embedded);
        before.push_back(std::async(std::launch::async, [src] { return epubcheck_errors(src); }));
        after.push_back(std::async(std::launch::async, [out] { return epubcheck_errors(out); }));
    }
    for (std::size_t i = 0; i < books.size(); ++i) {
        auto was = before[i].get();
        auto now = after[i].get();
        for (const auto& e : now) {
            auto found = was.find(e);
            if (found == was.end())
                ADD_FAILURE() << books[i].first << ": new error " << e;
            else
                was.erase(found);
        }
    }
}

} // namespace
