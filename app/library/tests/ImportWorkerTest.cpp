/*
 * Exercises the step that turns one source file into an import answer, and the helpers behind it:
 * hints and covers lying beside a file, guesses for comic series, the mapping of system errors and
 * the folder scan. Archives and images are built in memory, and put writes them to disk. The
 * ImportWorker fixture supplies a context with its own library root and staging folder, and
 * staged_names shows which copies were left there. Tests of parsing and guessing need no fixture
 * and call the functions directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "app/library/ImportHint.h"
#include "app/library/ImportMetadata.h"
#include "app/library/ImportWorker.h"
#include "library/Files.h"
#include "library/tests/Fixture.h"
#include "meta/FileName.h"
#include "reader/tests/ZipBuilder.h"

using namespace app::lib_open;
using library::ImportOutcome;
using library::WorkerAnswer;
using library::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The full-path must match the name under which epub_bytes stores the package file, or the
// metadata would not be found.
const std::string kContainer = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";

// An empty title or author leaves its element out altogether, so the file has no value of its own
// and a hint or the file name has to supply it.
std::string epub_bytes(const std::string& title, const std::string& author)
{
    std::string md = title.empty() ? "" : "<dc:title>" + title + "</dc:title>";
    if (!author.empty())
        md += "<dc:creator>" + author + "</dc:creator>";
    std::string opf = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0" unique-identifier="id">
<metadata>)" + md + "</metadata><manifest/><spine/></package>";
    auto z = reader::test::build_zip({ { "mimetype", "application/epub+zip", false }, { "META-INF/container.xml", kContainer },
        { "OEBPS/content.opf", opf } });
    return std::string(z.begin(), z.end());
}

std::string zip_bytes(const std::vector<reader::test::FakeEntry>& entries)
{
    auto z = reader::test::build_zip(entries);
    return std::string(z.begin(), z.end());
}

// A plain RGB PNG of one colour.
std::string png_bytes(uint32_t w, uint32_t h)
{
    // PNG stores numbers with the highest byte first: 258 becomes 00 00 01 02.
    auto be32 = [](std::string& out, uint32_t v) {
        for (int i = 3; i >= 0; --i)
            out.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        // The length counts the data alone, while the checksum below covers the type and the data.
        be32(out, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Every row starts with a filter byte, here 0 for no filter. An image of 40 by 60 thus has
        // 60 rows of 1 + 3 * 40 bytes, 7260 in all.
        raw.push_back('\0');
        for (uint32_t x = 0; x < w; ++x)
            raw += "\x20\x40\x60";
    }
    // The buffer starts at the largest size the packed data can need. compress then sets size to
    // what it really used, and the resize cuts off the rest.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(size);
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // Bit depth 8 and colour type 2, which is RGB, then zeros for compression, filter and
    // interlace. The length is given because the text holds zero bytes and would otherwise end
    // early.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

void put(const fs::path& p, const std::string& bytes)
{
    // Creates missing folders first, so tests can name nested paths directly.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Only skipped and failed answers show their code, as in "failed:empty_file".
std::string kind_text(const WorkerAnswer& a)
{
    switch (a.kind) {
    case WorkerAnswer::ready: return "ready";
    case WorkerAnswer::known: return "known";
    case WorkerAnswer::skipped: return "skipped:" + std::string(library::outcome_word(a.code));
    case WorkerAnswer::failed: return "failed:" + std::string(library::outcome_word(a.code));
    }
    return "?";
}

class ImportWorker : public ::testing::Test {
protected:
    TempDir dir;
    library::ImportWorkerContext ctx;
    fs::path src = dir / "src";

    void SetUp() override
    {
        fs::create_directories(src);
        // The staging folder itself is not created here, only its parent, so a test starts without
        // one.
        ctx.staging_dir = dir / "lib/.zolvabooks/import";
        fs::create_directories(dir / "lib/.zolvabooks");
        // canonical resolves links in the temporary path and fails for a path that does not exist,
        // so it has to follow the creation of the folder.
        ctx.library_root = fs::canonical(dir / "lib");
        ctx.sync_writes = false;
    }

    // If the staging folder does not exist, ec is set and the loop has nothing to visit, so the
    // answer is empty and not an exception.
    std::vector<std::string> staged_names()
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(ctx.staging_dir, ec))
            out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(ImportWorker, BadInputsGetTheirOutcomeAndLeaveNoCopy)
{
    put(src / "notes.txt.bak", "x");
    fs::create_directories(src / "folder.epub");
    // Opening a pipe for reading normally blocks until somebody writes to it, so the worker has to
    // recognise it without waiting.
    ASSERT_EQ(::mkfifo((src / "pipe.epub").c_str(), 0600), 0);
    fs::create_symlink(src / "nowhere.epub", src / "dangling.epub");
    put(src / "empty.epub", "");
    {
        int fd = ::open((src / "huge.pdf").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file this way sets its size to one byte over the limit without writing the
        // data, so the case is quick and needs hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, off_t(IMPORT_MAX_FILE_SIZE + 1)), 0);
        ::close(fd);
    }
    // RAR bytes under a comic name. The ending is a supported one, so this is a failure found in
    // the content, unlike the skipped files, whose ending already rules them out.
    put(src / "rar.cbz", std::string("Rar!\x1A\x07\x00", 7) + std::string(100, 'r'));
    std::string whole = epub_bytes("Cut Short", "Ann Author");
    // A ZIP keeps its directory at the end, so the first half alone has lost it.
    put(src / "truncated.epub", whole.substr(0, whole.size() / 2));
    put(src / "unknown.xyz", "x");

    struct Case {
        std::string name;
        std::string want;
    } cases[] = {
        { "notes.txt.bak", "skipped:unsupported_format" },
        { "unknown.xyz", "skipped:unsupported_format" },
        { "folder.epub", "failed:source_unreadable" },
        { "pipe.epub", "failed:source_unreadable" },
        { "dangling.epub", "failed:source_missing" },
        { "vanished.epub", "failed:source_missing" },
        { "empty.epub", "failed:empty_file" },
        { "huge.pdf", "failed:too_large" },
        { "rar.cbz", "failed:unsupported_format" },
    };
    auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases)
        EXPECT_EQ(kind_text(import_one_file(ctx, src / c.name, std::nullopt)), c.want) << c.name;
    // A generous bound: none of these inputs may be read at length or waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(staged_names().empty());

    // A cut archive is still a book: its copy waits for the recorder, with a warning.
    auto cut = import_one_file(ctx, src / "truncated.epub", std::nullopt);
    ASSERT_EQ(cut.kind, WorkerAnswer::ready);
    // The file is kept although its metadata could not be read; the problem travels along as a
    // warning in a ready answer.
    EXPECT_EQ(cut.file->warning, ImportOutcome::metadata_unreadable);
    EXPECT_EQ(staged_names().size(), 1u);
}

TEST(ImportWorkerErrors, FileSystemErrorsBecomeOutcomes)
{
    struct Case {
        int err;
        ImportOutcome want;
    } cases[] = { { ENOENT, ImportOutcome::source_missing }, { ENOTDIR, ImportOutcome::source_missing },
        { ENOSPC, ImportOutcome::disk_full }, { EDQUOT, ImportOutcome::disk_full }, { EROFS, ImportOutcome::library_error },
        { EACCES, ImportOutcome::source_unreadable }, { EIO, ImportOutcome::source_unreadable } };
    // A missing path or path component blames the source, a full disk or used-up quota counts as
    // disk_full, and a read-only file system counts against the library. The last two, no
    // permission and a read error, make the source unreadable.
    for (const auto& c : cases)
        EXPECT_EQ(io_error_outcome(std::error_code(c.err, std::system_category())), c.want) << c.err;
}

TEST_F(ImportWorker, PathsFormatsAndPlacement)
{
    put(src / "LOUD.EPUB", epub_bytes("Loud", "Ann Author"));
    // A ZIP archive under the name of a RAR comic: the content decides, so the format below is
    // "cbz".
    put(src / "comic.cbr", zip_bytes({ { "001.jpg", "jpegish" } }));
    put(src / "Book.FB2.ZIP", zip_bytes({ { "book.fb2", "<FictionBook/>" } }));
    const std::string odd = std::string("bad\xff") + "name.epub";
    put(src / odd, epub_bytes("", ""));

    auto loud = import_one_file(ctx, src / "LOUD.EPUB", std::nullopt);
    ASSERT_EQ(loud.kind, WorkerAnswer::ready);
    EXPECT_EQ(loud.file->file.format, "epub");
    EXPECT_EQ(loud.file->book.title, "Loud");
    EXPECT_TRUE(loud.file->file.copied);
    EXPECT_EQ(loud.file->file.origin, (src / "LOUD.EPUB").string());
    ASSERT_TRUE(loud.file->file.staged);
    EXPECT_EQ(loud.file->file.staged->parent_path(), ctx.staging_dir);
    // The recorded hash is that of the source file's bytes, which is what later recognises the
    // same book.
    EXPECT_EQ(loud.file->file.sha256, library::file_sha256(src / "LOUD.EPUB")->sha256);

    auto comic = import_one_file(ctx, src / "comic.cbr", std::nullopt);
    ASSERT_EQ(comic.kind, WorkerAnswer::ready);
    EXPECT_EQ(comic.file->file.format, "cbz");
    EXPECT_EQ(comic.file->book.kind, library::BookKind::comic);
    auto fb2 = import_one_file(ctx, src / "Book.FB2.ZIP", std::nullopt);
    ASSERT_EQ(fb2.kind, WorkerAnswer::ready);
    EXPECT_EQ(fb2.file->file.format, "fb2.zip");

    // A name that is not UTF-8 still imports; the title made from it is valid text.
    auto strange = import_one_file(ctx, src / odd, std::nullopt);
    ASSERT_EQ(strange.kind, WorkerAnswer::ready);
    // The invalid byte is left out of the title, while the origin keeps the path exactly as it is
    // on disk, so the file can still be found.
    EXPECT_EQ(strange.file->book.title, "badname");
    EXPECT_EQ(strange.file->file.origin, (src / odd).string());

    // Known bytes are answered without a copy; a file inside the library is read in place.
    {
        // The fingerprints sit in the shared context behind this mutex. Both the size and the hash
        // of the file are entered, as they would stand for a book the library already has.
        std::lock_guard g(ctx.fingerprint_mutex);
        ctx.fingerprints.sizes.insert(fs::file_size(src / "LOUD.EPUB"));
        ctx.fingerprints.hashes.insert(loud.file->file.sha256);
    }
    const auto before = staged_names().size();
    EXPECT_EQ(import_one_file(ctx, src / "LOUD.EPUB", std::nullopt).kind, WorkerAnswer::known);
    // The copies staged by the earlier imports are still there, so the count is compared with the
    // one before and not with zero.
    EXPECT_EQ(staged_names().size(), before);
    put(dir / "lib/Inside/Here.epub", epub_bytes("Here", "Ann Author"));
    auto inside = import_one_file(ctx, dir / "lib/Inside/Here.epub", std::nullopt);
    ASSERT_EQ(inside.kind, WorkerAnswer::ready);
    // The path is relative to the library root, and with no staged copy the file stays where it
    // is.
    EXPECT_EQ(inside.file->file.in_library, "Inside/Here.epub");
    EXPECT_FALSE(inside.file->file.staged);
    EXPECT_EQ(staged_names().size(), before);
    // Under the hidden folder counts as outside.
    put(dir / "lib/.zolvabooks/x/Hidden.epub", epub_bytes("Hidden", "Ann Author"));
    auto hidden = import_one_file(ctx, dir / "lib/.zolvabooks/x/Hidden.epub", std::nullopt);
    ASSERT_EQ(hidden.kind, WorkerAnswer::ready);
    EXPECT_FALSE(hidden.file->file.in_library);
    EXPECT_TRUE(hidden.file->file.copied);
}

TEST_F(ImportWorker, RelativePathsAndSubstitutes)
{
    library::ImportPauseGate gate;
    // The relative path names no absolute place to read from, and it is answered as a missing
    // source.
    auto r = import_worker_item({ 1, "relative/book.epub" }, ctx, gate);
    EXPECT_EQ(kind_text(*library::answer_of(r)), "failed:source_missing");

    put(src / "local copy.epub", epub_bytes("Local", "Ann Author"));
    // The key is the item's path exactly as queued, even though it is no local path; the value is
    // the local file to read in its place.
    ctx.substitutes["reader:/Books/far.epub"] = src / "local copy.epub";
    auto sub = import_worker_item({ 2, "reader:/Books/far.epub" }, ctx, gate);
    auto* a = library::answer_of(sub);
    ASSERT_EQ(a->kind, WorkerAnswer::ready);
    // The substitute itself serves as the staged file, with nothing copied to the staging folder.
    // keep_staged marks it as a file to be kept, and the origin remains the queued path.
    EXPECT_TRUE(a->file->file.keep_staged);
    EXPECT_EQ(a->file->file.origin, "reader:/Books/far.epub");
    EXPECT_EQ(a->file->file.staged, src / "local copy.epub");
    EXPECT_TRUE(staged_names().empty());
}

TEST_F(ImportWorker, SideFilesBesideACatalogueDownload)
{
    const fs::path side = dir / "catalogue";
    // Side files are looked for only under this folder. For "Dune.epub" they are named
    // ".Dune.epub.zolva-hint.json" and ".Dune.epub.zolva-cover".
    ctx.side_file_folder = side;
    put(side / "Dune.epub", epub_bytes("", ""));
    put(side / ".Dune.epub.zolva-hint.json",
        R"({"addon":"org.example.shop","title":"Dune","authors":["Frank Herbert"],"series":"Dune","series_index":1,"isbn":"urn:isbn:978-0-441-17271-9","language":"en"})");
    // A GIF cover is kept as PNG bytes.
    const unsigned char gif[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x21, 0xf9, 4, 1,
        0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b };
    put(side / ".Dune.epub.zolva-cover", std::string(reinterpret_cast<const char*>(gif), sizeof gif));

    auto a = import_one_file(ctx, side / "Dune.epub", std::nullopt);
    ASSERT_EQ(a.kind, WorkerAnswer::ready);
    const auto& r = *a.file;
    // The file name alone would give the same title, so this line does not prove that the hint was
    // used. The check of field_sources further down tells the two apart.
    EXPECT_EQ(r.book.title, "Dune");
    ASSERT_EQ(r.book.authors.size(), 1u);
    EXPECT_EQ(r.book.authors[0].name, "Frank Herbert");
    ASSERT_EQ(r.book.series.size(), 1u);
    EXPECT_EQ(r.book.series[0].index, 1.0);
    ASSERT_TRUE(r.hint);
    EXPECT_EQ(r.hint->addon, "org.example.shop");
    // The EPUB brings no metadata of its own, so every field the hint offers is taken and listed
    // here.
    EXPECT_EQ(r.hint->fields, (std::vector<std::string> { "title", "authors", "series", "languages", "isbn" }));
    ASSERT_TRUE(r.side_cover);
    EXPECT_EQ(r.side_cover->extension, "png");
    // The first four bytes of the PNG signature show that the GIF was converted and not merely
    // renamed.
    EXPECT_EQ(std::string(r.side_cover->bytes.begin(), r.side_cover->bytes.begin() + 4), "\x89PNG");
    EXPECT_EQ(r.side_files_of, side / "Dune.epub");
    for (const auto& f : r.field_sources)
        EXPECT_NE(f.field, "title") << "the hint's title is the add-on's, not the file name's";

    // A download in its job's own folder below the catalogue folder has its hint read too.
    put(side / "job-7/Emma.epub", epub_bytes("", ""));
    put(side / "job-7/.Emma.epub.zolva-hint.json", R"({"title":"Emma"})");
    auto job = import_one_file(ctx, side / "job-7/Emma.epub", std::nullopt);
    ASSERT_EQ(job.kind, WorkerAnswer::ready);
    EXPECT_EQ(job.file->book.title, "Emma");
    EXPECT_EQ(job.file->side_files_of, side / "job-7/Emma.epub");
    // Two levels below the catalogue folder is too deep. The hint is in place and the file has no
    // title of its own, so "Hinted" would appear if it were read.
    put(side / "job-7/deeper/Far.epub", epub_bytes("", ""));
    put(side / "job-7/deeper/.Far.epub.zolva-hint.json", R"({"title":"Hinted"})");
    auto far = import_one_file(ctx, side / "job-7/deeper/Far.epub", std::nullopt);
    ASSERT_EQ(far.kind, WorkerAnswer::ready);
    EXPECT_NE(far.file->book.title, "Hinted");
    EXPECT_FALSE(far.file->side_files_of);

    // A PNG side cover keeps its own bytes; one wider than a cover may be is no cover.
    put(side / "Wide.epub", epub_bytes("Wide", "Ann Author"));
    // A valid image that is small in bytes, so it can only be refused for its width.
    put(side / ".Wide.epub.zolva-cover", png_bytes(5000, 100));
    auto wide = import_one_file(ctx, side / "Wide.epub", std::nullopt);
    ASSERT_EQ(wide.kind, WorkerAnswer::ready);
    EXPECT_FALSE(wide.file->side_cover);
    put(side / "Fits.epub", epub_bytes("Fits", "Ann Author"));
    const std::string fits = png_bytes(40, 60);
    put(side / ".Fits.epub.zolva-cover", fits);
    auto fit = import_one_file(ctx, side / "Fits.epub", std::nullopt);
    ASSERT_EQ(fit.kind, WorkerAnswer::ready);
    ASSERT_TRUE(fit.file->side_cover);
    EXPECT_EQ(std::string(fit.file->side_cover->bytes.begin(), fit.file->side_cover->bytes.end()), fits);
    // The key is the hash of the stored bytes, so keeping the PNG unchanged also keeps its key
    // predictable.
    EXPECT_EQ(fit.file->side_cover->key, library::sha256_hex(fits));

    // An oversized side cover is no cover.
    put(side / "Big.epub", epub_bytes("Big", "Ann Author"));
    // One byte over the limit. The book itself is still ready; only the cover is left out.
    put(side / ".Big.epub.zolva-cover", std::string(SIDE_COVER_LIMIT + 1, 'x'));
    auto big = import_one_file(ctx, side / "Big.epub", std::nullopt);
    ASSERT_EQ(big.kind, WorkerAnswer::ready);
    EXPECT_FALSE(big.file->side_cover);
}

TEST(ImportHint, ParsingAndChecks)
{
    EXPECT_TRUE(parse_import_hint("{}"));
    // Parsing is strict: a repeated key, a trailing comma, text after the object or a known field
    // of the wrong type makes the whole hint invalid.
    EXPECT_FALSE(parse_import_hint(R"({"title":"a","title":"b"})"));
    EXPECT_FALSE(parse_import_hint(R"({"title":"a",})"));
    EXPECT_FALSE(parse_import_hint(R"({"title":"a"} x)"));
    EXPECT_FALSE(parse_import_hint(R"({"series_index":"2"})"));
    EXPECT_FALSE(parse_import_hint(R"({"authors":"one"})"));
    EXPECT_FALSE(parse_import_hint(R"({"title":5})"));
    // A null value and an unknown key are both accepted.
    EXPECT_TRUE(parse_import_hint(R"({"title":null,"other":[1]})"));

    for (auto id : { "app.example.tool", "a-b.c9" })
        EXPECT_TRUE(valid_addon_id(id)) << id;
    // These break the form of lower-case parts joined by dots: capitals, a single part, seven
    // parts, an empty part, and a hyphen at the start or end of a part.
    for (auto id : { "App.Example.Tool", "x", "a.b.c.d.e.f.g", "a..b", "-a.b", "a.b-" })
        EXPECT_FALSE(valid_addon_id(id)) << id;

    // The zero-width space disappears, runs of blanks, tabs and line feeds become one space, and
    // both ends are trimmed.
    EXPECT_EQ(clean_hint_text("  Two\u200B  words\t\n here  ", 100), "Two words here");
    EXPECT_EQ(clean_hint_text("abcdef  ", 3), "abc");
    // Cutting "ab cdef" to 3 characters leaves "ab " with a blank at its end, which is trimmed as
    // well.
    EXPECT_EQ(clean_hint_text("ab cdef", 3), "ab");
    // Only blanks and a soft hyphen: nothing is left, which is answered as no value and not as an
    // empty text.
    EXPECT_EQ(clean_hint_text(" \u00AD ", 10), std::nullopt);
}

TEST(ImportHint, LayingOverTheRecord)
{
    // Builds a record from the file's metadata and lays the hint over it, answering both the
    // changed record and what apply_hint reports. The metadata goes in a second time because it
    // tells which fields were only guessed from the file name.
    auto lay = [](const std::string& json, meta::FileMetadata md = {}) {
        auto rec = import_record_from_meta(md, "file.epub");
        auto hint = parse_import_hint(json);
        EXPECT_TRUE(hint) << json;
        auto applied = apply_hint(*hint, md, rec.book, rec.field_sources);
        return std::make_tuple(rec, applied);
    };
    meta::FileMetadata own;
    own.title = "Own Title";
    auto [kept, kept_hint] = lay(R"({"addon":"org.x.y","title":"Hint Title"})", own);
    EXPECT_EQ(kept.book.title, "Own Title");
    // The add-on is named, so there is a hint to report, but the file's own title won and no field
    // was taken from it.
    EXPECT_TRUE(kept_hint && kept_hint->fields.empty());

    meta::FileMetadata guessed;
    guessed.title = "file";
    // Marks the title as a guess from the file name, which a hint may replace, unlike the title in
    // the case above.
    guessed.filled_from_name = { "title" };
    auto [took, took_hint] = lay(R"({"title":"Hint Title"})", guessed);
    EXPECT_EQ(took.book.title, "Hint Title");
    EXPECT_FALSE(took_hint); // no add-on id: the user's
    ASSERT_EQ(took.field_sources.size(), 1u);
    EXPECT_EQ(took.field_sources[0].field, "title");
    EXPECT_EQ(took.field_sources[0].source, library::ProvenanceSource::user);

    std::string authors = R"({"authors":[)";
    // The first ten names are blank and the rest run from "A11" to "A70". The 16 that are kept are
    // A11 to A26, so blanks are dropped before the limit is applied; the other way round only A11
    // to A16 would remain.
    for (int i = 0; i < 70; ++i)
        authors += (i ? "," : "") + std::string(i < 10 ? "\" \"" : "\"A" + std::to_string(i + 1) + "\"");
    authors += "]}";
    auto [many, many_hint] = lay(authors);
    ASSERT_EQ(many.book.authors.size(), 16u);
    EXPECT_EQ(many.book.authors.front().name, "A11");
    EXPECT_EQ(many.book.authors.back().name, "A26");

    struct SeriesCase {
        const char* json;
        std::optional<double> index;
        // Whether a series is expected at all. An index that is too large or negative is dropped
        // while the series stays, 0 is a valid index, and an index without a series name gives
        // nothing.
        bool series;
    } series_cases[] = {
        { R"({"series":"S","series_index":100000})", std::nullopt, true },
        { R"({"series":"S","series_index":-1})", std::nullopt, true },
        { R"({"series":"S","series_index":0})", 0.0, true },
        { R"({"series":"S","series_index":2.5})", 2.5, true },
        { R"({"series_index":3})", std::nullopt, false },
    };
    for (const auto& c : series_cases) {
        auto [rec, applied] = lay(c.json);
        ASSERT_EQ(rec.book.series.size(), c.series ? 1u : 0u) << c.json;
        if (c.series)
            EXPECT_EQ(rec.book.series[0].index, c.index) << c.json;
    }

    struct LangCase {
        const char* tag;
        // Refused are a one-letter language, a part of twelve letters, an empty part between two
        // hyphens and an underscore as separator.
        bool ok;
    } langs[] = { { "pt-BR", true }, { "zh-Hant-TW", true }, { "p", false }, { "portuguesebr", false }, { "en--us", false },
        { "en_US", false } };
    for (const auto& c : langs) {
        auto [rec, applied] = lay(std::string(R"({"language":")") + c.tag + "\"}");
        EXPECT_EQ(rec.book.languages.size(), c.ok ? 1u : 0u) << c.tag;
    }

    struct IsbnCase {
        const char* in;
        // Prefix and hyphens are removed and a final x becomes a capital. An X counts only as the
        // last character of the ten-character form. The check digit is not compared: 044117271X
        // has the right shape and is accepted, although the digits before it call for 7.
        std::optional<std::string> out;
    } isbns[] = { { "urn:isbn:978-0-441-17271-9", "9780441172719" }, { "0-441-17271-x", "044117271X" }, { "12345", std::nullopt },
        { "04411X7271", std::nullopt }, { "978044117271X", std::nullopt }, { "ISBN:0441172717", "0441172717" } };
    for (const auto& c : isbns) {
        auto [rec, applied] = lay(std::string(R"({"isbn":")") + c.in + "\"}");
        if (c.out) {
            ASSERT_EQ(rec.book.identifiers.size(), 1u) << c.in;
            EXPECT_EQ(rec.book.identifiers[0].value, *c.out);
        } else {
            EXPECT_TRUE(rec.book.identifiers.empty()) << c.in;
        }
    }
}

TEST(ImportMetadata, ComicSeriesGuesses)
{
    struct Case {
        std::string origin;
        std::optional<std::string> series;
        std::optional<double> number;
        // Whether an author may remain. "Name - Title" can be read as author and title, so "Saga -
        // 012" must not end up with Saga as its author.
        bool authors_left;
    } cases[] = {
        { "/x/Downloads/Saga - 012.cbz", "Saga", 12, false },
        { "/x/Downloads/Saga_-_012.cbz", "Saga", 12, false },
        { "/x/Saga/012.cbz", "Saga", 12, false },
        { "/x/Downloads/012.cbz", std::nullopt, std::nullopt, false },
        { "/x/Saga/Vol 3/012.cbz", "Saga", 12, false },
        { "/x/Harbour Tales/Harbour 1999.cbz", "Harbour Tales", 1999, false },
    };
    // A bare number takes its series from the folder, but "Downloads" is no series, and "Vol 3" is
    // passed over for the folder above it. In the last case the folder's longer name wins over the
    // "Harbour" in the file name.
    for (const auto& c : cases) {
        const std::string name = fs::path(c.origin).filename().string();
        meta::FileMetadata md;
        meta::fill_from_file_name(md, name);
        // The guess is made only when the file name has not already given a series.
        if (md.series.empty())
            guess_comic_series(md, name, c.origin);
        if (!c.series) {
            EXPECT_TRUE(md.series.empty()) << c.origin;
            continue;
        }
        ASSERT_EQ(md.series.size(), 1u) << c.origin;
        EXPECT_EQ(md.series[0].name, *c.series) << c.origin;
        EXPECT_EQ(md.series[0].index, c.number) << c.origin;
        bool has_author = false;
        for (const auto& p : md.people)
            has_author |= p.role == meta::PersonRole::author;
        EXPECT_EQ(has_author, c.authors_left) << c.origin;
    }
    // The number after # wins over the year in brackets, and leading zeros do not matter. In the
    // next case the final dot is not part of the number.
    EXPECT_EQ(issue_number("Saga #012 (2019)"), 12);
    EXPECT_EQ(issue_number("ch 1.5."), 1.5);
    EXPECT_EQ(issue_number("none"), std::nullopt);

    meta::FileMetadata blank;
    blank.title = "   ";
    // A title of blanks counts as none, and the record falls back to the full file name with its
    // ending.
    EXPECT_EQ(import_record_from_meta(blank, "Some File.epub").book.title, "Some File.epub");
}

TEST_F(ImportWorker, TheFolderRebuildReadsFilesThroughTheSameReaders)
{
    put(src / "Ann Author - Tide.epub", epub_bytes("", ""));
    auto book = scanned_file_metadata(src / "Ann Author - Tide.epub", "Ann Author - Tide.epub", "Ann Author - Tide.epub");
    EXPECT_EQ(book.record.meta.title, "Tide");
    ASSERT_EQ(book.record.meta.authors.size(), 1u);
    EXPECT_EQ(book.record.meta.authors[0].name, "Ann Author");
    EXPECT_FALSE(book.record.comic);
    // Lists the fields that came from the name "Ann Author - Tide.epub" because the file itself
    // had none, so a rebuild can tell guesses from real metadata.
    EXPECT_EQ(book.filled_from_name, (std::vector<std::string> { "title", "authors" }));

    put(src / "Saga/012.cbz", zip_bytes({ { "001.jpg", "jpegish" }, { "002.jpg", "jpegish" } }));
    auto comic = scanned_file_metadata(src / "Saga/012.cbz", "012.cbz", "Saga/012.cbz");
    EXPECT_TRUE(comic.record.comic);
    EXPECT_TRUE(comic.comic_reader);
    EXPECT_FALSE(comic.rar);
    ASSERT_EQ(comic.record.meta.series.size(), 1u);
    // The file name holds only the number, so the series comes from the folder.
    EXPECT_EQ(comic.record.meta.series[0].name, "Saga");

    put(src / "rar.cbr", std::string("Rar!\x1A\x07\x00", 7) + std::string(100, 'r'));
    // The scan reports RAR content with a flag, where import_one_file answers such bytes as a
    // failure.
    EXPECT_TRUE(scanned_file_metadata(src / "rar.cbr", "rar.cbr", "rar.cbr").rar);
}

} // namespace
