/*
 * Checks the functions beneath the opening commands: which of a book's files is chosen, how a
 * stored path becomes a real one, and how file system errors turn into answers. The choices work
 * on records built in memory. Paths pass two stages: library_file_path looks at the text alone,
 * and resolve_inside_library then follows links on disk and refuses what ends outside the library
 * or in its data folder.
 */
#include "app/zerez/commands/OpenBooks.h"

#include <gtest/gtest.h>

#include "app/zerez/commands/ReaderWindows.h"
#include "library/tests/Fixture.h"

using namespace app::zerez::commands;
namespace fs = std::filesystem;
using library::FileRecord;

namespace {

// `derived` is the id of the file this one was converted from. The other fields of the record keep
// their defaults.
FileRecord file(int64_t id, std::string format, bool missing = false, std::optional<int64_t> derived = std::nullopt)
{
    FileRecord f;
    f.id = id;
    f.format = std::move(format);
    f.missing = missing;
    f.derived_from = derived;
    return f;
}

// Turns "no file" into an empty optional, so a case can expect it without touching a null pointer.
std::optional<int64_t> picked(const std::vector<FileRecord>& files, std::optional<int64_t> id = std::nullopt)
{
    auto* f = pick_reading_file(files, id);
    return f ? std::optional<int64_t>(f->id) : std::nullopt;
}

} // namespace

TEST(ReadingFile, PreferenceOrder)
{
    // The cases pin the rank of the rules. Being present outweighs the format, so a PDF on disk
    // beats a missing EPUB. A source beats its conversion even when the conversion has the smaller
    // id. A missing EPUB still wins over an AZW3, which the reader cannot open at all. Naming a
    // file skips the ranking but not the check of the format.
    struct Case {
        const char* name;
        std::vector<FileRecord> files;
        std::optional<int64_t> file;
        std::optional<int64_t> want;
    };
    const std::vector<Case> cases = {
        { "epub before pdf", { file(1, "pdf"), file(2, "epub") }, {}, 2 },
        { "any non-pdf before pdf, before epub is looked at", { file(1, "pdf"), file(2, "cbz") }, {}, 2 },
        { "the source before its conversion", { file(1, "kepub", false, 2), file(2, "epub") }, {}, 2 },
        { "two epubs: smaller id", { file(7, "epub"), file(3, "epub") }, {}, 3 },
        { "present before missing", { file(1, "epub", true), file(2, "pdf") }, {}, 2 },
        { "a missing file is still chosen", { file(1, "epub", true), file(2, "azw3") }, {}, 1 },
        { "cbr and azw3 are not read", { file(1, "cbr"), file(2, "azw3") }, {}, std::nullopt },
        { "a named unreadable file", { file(1, "epub"), file(2, "cbr") }, 2, std::nullopt },
        { "a named missing file", { file(1, "epub"), file(2, "pdf", true) }, 2, 2 },
        { "format compared exactly", { file(1, "EPUB") }, {}, std::nullopt },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(picked(k.files, k.file), k.want);
    }
}

TEST(OtherFiles, SystemOpenAndReveal)
{
    std::vector<FileRecord> files { file(1, "kepub", false, 2), file(2, "epub"), file(3, "pdf", true) };
    EXPECT_EQ(system_open_file(files, 2)->id, 2);
    EXPECT_EQ(system_open_file(files, 3), nullptr); // missing
    EXPECT_EQ(system_open_file(files, 9), nullptr);
    EXPECT_EQ(reveal_file(files, std::nullopt)->id, 2); // the source, not the conversion
    EXPECT_EQ(reveal_file(files, 3)->id, 3);           // named: missing or not
    // The conversion is the one file on disk, so it is revealed. Its source, 5, is not in the list
    // and the EPUB is missing.
    std::vector<FileRecord> converted { file(1, "kepub", false, 5), file(2, "epub", true) };
    EXPECT_EQ(reveal_file(converted, std::nullopt)->id, 1);
    // With no file named, a missing one is not offered, whereas pick_reading_file would still
    // return it.
    EXPECT_EQ(reveal_file({ file(1, "epub", true) }, std::nullopt), nullptr);
}

TEST(LibraryPath, Pieces)
{
    // Does not have to exist, as this stage does not look at the disk.
    const fs::path root = "/books";
    // A slash at the start, at the end or doubled makes an empty piece. Any ".." piece is refused
    // too, wherever it stands.
    for (const char* bad : { "", "/a.epub", "a.epub/", "a//b.epub", "../a.epub", "a/../../b.epub", ".." }) {
        auto r = library_file_path(root, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "not a library path");
        EXPECT_EQ(r.error().code, app::ipc::IpcErrorKind::InvalidRequest);
    }
    EXPECT_EQ(library_file_path(root, "./A/b.epub").value(), fs::path("/books/./A/b.epub"));
    // Two dots within a name are no ".." piece, so the check must go piece by piece and not search
    // the whole text.
    EXPECT_EQ(library_file_path(root, "A/b..c.epub").value(), fs::path("/books/A/b..c.epub"));
}

TEST(LibraryPath, OnlyInsideTheLibrary)
{
    library::test::TempDir dir;
    const fs::path lib = dir / "lib";
    library::test::write_file(lib / "A" / "a.epub", "x");
    library::test::write_file(lib / ".zolvabooks" / "library.sqlite", "x");
    // The name begins with "lib" on purpose: comparing paths as plain strings would take lib2 for
    // a part of the library.
    library::test::write_file(dir / "lib2" / "b.epub", "x");
    library::test::write_file(dir / "elsewhere" / "c.epub", "x");
    fs::create_symlink(dir / "elsewhere" / "c.epub", lib / "A" / "link.epub");
    fs::create_symlink(dir / "elsewhere", lib / "Out");
    // A link whose target stays in the library is allowed, and resolves to that target.
    fs::create_symlink(lib / "A" / "a.epub", lib / "A" / "inner.epub");

    auto inside = [&](const fs::path& p, bool must_exist) { return resolve_inside_library(lib, p, must_exist); };
    EXPECT_EQ(inside(lib / "A" / "a.epub", true).value(), fs::canonical(lib / "A" / "a.epub"));
    EXPECT_EQ(inside(lib / "A" / "inner.epub", true).value(), fs::canonical(lib / "A" / "a.epub"));
    // The file need not exist here: its folder is resolved and the name is added to it.
    EXPECT_EQ(inside(lib / "A" / "gone.epub", false).value(), fs::canonical(lib / "A") / "gone.epub");
    // Also refused are the library folder itself and a file that does not exist behind a linked
    // folder, because that folder already leads out.
    for (const fs::path& p : { lib / "A" / "link.epub", lib / "Out" / "c.epub", lib / ".zolvabooks" / "library.sqlite",
             lib / "A" / ".." / ".." / "lib2" / "b.epub", lib, lib / "Out" / "gone.epub" }) {
        auto r = inside(p, false);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message, "outside the library") << p;
    }
    // The same path that passed above, now with the file required: the answer is "not found", not
    // "outside the library".
    auto missing = inside(lib / "A" / "gone.epub", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, app::ipc::IpcErrorKind::NotFound);
}

TEST(LibraryPath, FileSystemErrorKinds)
{
    using K = app::ipc::IpcErrorKind;
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::no_such_file_or_directory)).code, K::NotFound);
    // Missing permission and a read-only disk give the same kind.
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::permission_denied)).code, K::ReadOnly);
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::read_only_file_system)).code, K::ReadOnly);
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::file_exists)).code, K::Conflict);
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::invalid_argument)).code, K::InvalidRequest);
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::no_space_on_device)).code, K::DiskFull);
    // An I/O error has no kind of its own and becomes Internal, with the system's message kept.
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::io_error)).code, K::Internal);
    EXPECT_EQ(file_system_error(std::make_error_code(std::errc::io_error)).message, std::make_error_code(std::errc::io_error).message());
}
