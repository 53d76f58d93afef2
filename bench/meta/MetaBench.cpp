// Metadata reading per format, thumbnails, cloth covers and EPUB embedding on
// generated files.
#include "meta/ClothCover.h"
#include "meta/Comic.h"
#include "meta/CoverStore.h"
#include "meta/Embed.h"
#include "meta/EpubRewrite.h"
#include "meta/JpegEncode.h"
#include "meta/ReadMetadata.h"
#include "meta/Thumbnail.h"

#include "pdf/tests/PdfBuilder.h"
#include "reader/tests/ZipBuilder.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using reader::test::FakeEntry;

// The process id in the name keeps two runs at the same time apart. The folder is created on the
// first call, and later calls return the same path.
fs::path dir()
{
    static fs::path d = [] {
        fs::path p = fs::temp_directory_path() / ("zb-meta-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return d;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are flushed
// before a caller opens the returned path. A file of the same name is overwritten.
fs::path write(const std::string& name, const std::string& bytes)
{
    fs::path p = dir() / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
}

// Pseudo-random bytes that hardly compress, standing in for picture data. The same seed gives the
// same bytes, so the fixtures are alike from run to run. The cast keeps the low 8 bits of each
// number.
std::string noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
}

std::string jpeg_bytes(std::uint32_t w, std::uint32_t h)
{
    // A smooth picture, as covers mostly are.
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    // The divisors keep the gradients from wrapping at the 1200 x 1800 size used below: the
    // largest values are 1199 / 5 = 239, 1799 / 8 = 224 and 2998 / 12 = 249, all under 256. A
    // wider picture would wrap and gain hard edges.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The row offset is widened to size_t before multiplying, so it is not limited to 32
            // bits.
            std::uint8_t* p = rgb.data() + (std::size_t(y) * w + x) * 3;
            p[0] = std::uint8_t(x / 5);
            p[1] = std::uint8_t(y / 8);
            p[2] = std::uint8_t((x + y) / 12);
        }
    auto j = meta::encode_jpeg_rgb(w, h, rgb, 90);
    return std::string(j->begin(), j->end());
}

// Encodes row by row into a string through a libpng write callback. Only one row of raw pixels is
// held: 21,213 bytes for a picture 7071 wide, where the whole bitmap would take about 150 MB.
// libpng needs this order: header, info, rows, end.
std::string png_bytes(std::uint32_t w, std::uint32_t h)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out, [](png_structp p, png_bytep d, png_size_t n) { static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n); },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The lowest compressing level keeps the building of the large picture short.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(w) * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Eight-bit RGB has three bytes per pixel, so x counts bytes here, not pixels. The sum
        // wraps at 256, giving a repeating ramp that shifts by one with each row.
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = png_byte(x + y);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string to_string(const reader::Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds the EPUB once and returns its path. The archive has 200 entries: the mimetype, the
// container, 196 chapters, the package document and the cover. The mimetype comes first and
// uncompressed, as the EPUB container format asks.
const fs::path& epub_file()
{
    static fs::path p = [] {
        std::vector<FakeEntry> e = { { "mimetype", "application/epub+zip", false },
            { "META-INF/container.xml",
                "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>" } };
        std::string manifest = "<item id=\"c\" href=\"cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>";
        for (int i = 0; i < 196; ++i) {
            manifest += "<item id=\"t" + std::to_string(i) + "\" href=\"t" + std::to_string(i) + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            e.push_back({ "OEBPS/t" + std::to_string(i) + ".xhtml", "<html><body><p>" + std::string(2000, 'x') + "</p></body></html>" });
        }
        e.push_back({ "OEBPS/content.opf",
            "<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"3.0\" "
            "unique-identifier=\"id\"><metadata><dc:title>Bench</dc:title><dc:creator>Ida Marsh</dc:creator>"
            "<dc:identifier id=\"id\">urn:uuid:1234</dc:identifier><dc:language>en</dc:language></metadata><manifest>"
                + manifest + "</manifest><spine/></package>" });
        // Only the first four bytes look like a JPEG; the rest is 1 MiB of noise. That is enough
        // for a reader that takes the cover bytes as they are, but the picture can't be decoded.
        e.push_back({ "OEBPS/cover.jpg", "\xFF\xD8\xFF\xE0" + noise(1 << 20, 1), false });
        return write("bench.epub", to_string(reader::test::build_zip(e)));
    }();
    return p;
}

// Pages go in from 500 down to 1 and ComicInfo.xml goes in last, so archive order is the reverse
// of page order. The numbers have no leading zeros, so plain text sorting would also misplace
// pages, with p10 before p2.
const fs::path& cbz_file()
{
    static fs::path p = [] {
        std::string page = jpeg_bytes(64, 96);
        std::vector<FakeEntry> e;
        for (int i = 500; i > 0; --i)
            e.push_back({ "pages/p" + std::to_string(i) + ".jpg", page, false });
        e.push_back({ "ComicInfo.xml", "<ComicInfo><Title>Bench</Title><Writer>Ida Marsh</Writer></ComicInfo>" });
        return write("bench.cbz", to_string(reader::test::build_zip(e)));
    }();
    return p;
}

const fs::path& pdf_file()
{
    static fs::path p = write("bench.pdf", pdf::test::simple_pdf(std::string(80, 'a'), "<< /Title (Bench) /Author (Ida Marsh) >>"));
    return p;
}

// The peak covers the whole process since it started and never goes down, so a benchmark also
// shows memory used by those run before it. Run one alone with a filter to see its own peak. Linux
// gives the value in KiB: 204800 becomes 200 MiB.
void peak_memory(benchmark::State& state)
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_mib"] = double(u.ru_maxrss) / 1024.0;
}

// The fixture is fetched before the loop. With 8 threads the function-local static is still built
// once while the others wait, and the timed loop starts after that.
void BM_EpubMetadata(benchmark::State& state)
{
    const auto& p = epub_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(meta::read_book_metadata(p, "bench.epub"));
    // Each thread reports its own passes and the library sums them, so with wall-clock time the
    // item rate shows how reading scales from 1 to 8 threads.
    state.SetItemsProcessed(state.iterations());
    peak_memory(state);
}
BENCHMARK(BM_EpubMetadata)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

// Here the path alone is passed, and the reader has to deal with 501 entries to reach the pages
// and the ComicInfo.xml at the end.
void BM_ComicMetadata(benchmark::State& state)
{
    const auto& p = cbz_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(meta::read_comic_metadata(p));
    state.SetItemsProcessed(state.iterations());
    peak_memory(state);
}
BENCHMARK(BM_ComicMetadata)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

void BM_PdfMetadata(benchmark::State& state)
{
    const auto& p = pdf_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(meta::read_book_metadata(p, "bench.pdf"));
    state.SetItemsProcessed(state.iterations());
    peak_memory(state);
}
BENCHMARK(BM_PdfMetadata)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

// Argument 0 selects the JPEG and 1 the PNG. The PNG has 7071 x 7071 = 49,999,041 pixels, just
// under 50 million. Encoding the input happens before the loop; decoding and scaling are timed
// together.
void BM_Thumbnail(benchmark::State& state)
{
    const std::string bytes = state.range(0) == 0 ? jpeg_bytes(1200, 1800) : png_bytes(7071, 7071);
    for (auto _ : state) {
        auto pic = meta::decode_cover_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            meta::LARGE_PICTURE_LIMITS);
        benchmark::DoNotOptimize(meta::make_thumbnail(*pic));
    }
    state.SetLabel(state.range(0) == 0 ? "jpeg 1200x1800" : "png 7071x7071");
    peak_memory(state);
}
BENCHMARK(BM_Thumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ClothCover(benchmark::State& state)
{
    // The series line holds a middle dot, so the drawing also meets a character outside ASCII.
    meta::ClothCoverText t { "The Harbour of Lights", "Ida Marsh", "Tides \u00B7 2" };
    for (auto _ : state)
        benchmark::DoNotOptimize(meta::draw_cloth_cover(t));
    peak_memory(state);
}
BENCHMARK(BM_ClothCover)->Unit(benchmark::kMillisecond);

// A 100 MiB EPUB, the largest embedding takes: chapters deflated, pictures stored.
const std::vector<std::uint8_t>& large_epub()
{
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<FakeEntry> e = { { "mimetype", "application/epub+zip", false },
            { "META-INF/container.xml",
                "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>" } };
        std::string manifest, spine;
        for (int i = 0; i < 190; ++i) {
            const std::string id = "t" + std::to_string(i);
            manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            spine += "<itemref idref=\"" + id + "\"/>";
            e.push_back({ "OEBPS/" + id + ".xhtml", "<html><body><p>" + std::string(20000, 'x') + "</p></body></html>" });
        }
        e.push_back({ "OEBPS/content.opf",
            "<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"3.0\" "
            "unique-identifier=\"id\"><metadata><dc:title>Bench</dc:title><dc:creator>Ida Marsh</dc:creator>"
            "<dc:identifier id=\"id\">urn:uuid:1234</dc:identifier><dc:language>en</dc:language></metadata><manifest>"
                + manifest + "</manifest><spine>" + spine + "</spine></package>" });
        // The archive is built once without pictures to learn its size, since the deflated size of
        // the chapters isn't known beforehand.
        const std::size_t base = reader::test::build_zip(e).size();
        const int pictures = 8;
        // Shares the room left under the limit among the pictures, setting aside 150 bytes for
        // each. A plain zip entry with a 19-character name needs 30 + 46 + 2 x 19 = 114 bytes of
        // headers, plus the 4 JPEG bytes in front of the noise, so the archive ends slightly below
        // the limit. Longer names or more header fields would eat into that reserve.
        const std::size_t each = (meta::kMaxEmbedEpub - base - pictures * 150) / pictures;
        for (int i = 0; i < pictures; ++i)
            e.push_back({ "OEBPS/images/p" + std::to_string(i) + ".jpg", "\xFF\xD8\xFF\xE0" + noise(each, unsigned(i)),
                false });
        auto zip = reader::test::build_zip(e);
        return std::vector<std::uint8_t>(zip.begin(), zip.end());
    }();
    return bytes;
}

// Times a full embedding of title, author, series, language, identifier and cover into the large
// EPUB. The source bytes are const and shared, so each pass starts from the same input.
void BM_EpubEmbed(benchmark::State& state)
{
    const auto& bytes = large_epub();
    const std::string cover = jpeg_bytes(1200, 1800);
    meta::EmbedMeta m;
    m.title = "The Harbour of Lights";
    m.authors = { { "Ida Marsh", std::string("Marsh, Ida"), meta::PersonRole::author } };
    m.series = { { 2.0, "Tides" } };
    m.languages = { "en" };
    m.identifiers = { { "isbn", "9780306406157" } };
    // The span only points into cover, so that string must stay alive and unchanged until the loop
    // ends.
    const meta::EmbedCover c { std::span(reinterpret_cast<const std::uint8_t*>(cover.data()), cover.size()), "image/jpeg" };
    for (auto _ : state) {
        auto out = meta::embed_epub_metadata(bytes, m, c, m.title, true);
        if (!out) {
            // SkipWithError marks the run as failed but does not leave the loop, hence the break.
            state.SkipWithError("embedding failed");
            break;
        }
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    // The rate uses decimal megabytes of input, 1e6 bytes each, and divides by wall-clock time
    // because of UseRealTime below.
    state.counters["MB_per_s"] = benchmark::Counter(double(bytes.size()) / 1e6 * double(state.iterations()),
        benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(bytes.size()) + " bytes in");
    peak_memory(state);
}
BENCHMARK(BM_EpubEmbed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
