// Import of a generated corpus of EPUB files: into a new library (cold), the
// same files again (all duplicates), and files already inside the library
// folder (pickup, read in place). The floor is `cp -r` plus `sha256sum` of the
// same files, the least any import must do.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "app/library/ImportWorker.h"
#include "library/ImportRecord.h"
#include "library/Library.h"
#include "reader/tests/ZipBuilder.h"

namespace fs = std::filesystem;

namespace {

// Each benchmark works in its own subfolder of one temporary folder, which root() creates and
// fills with the corpus on its first call, outside the timed parts. import_all() is the timed work
// of the three import benchmarks: it queues the files, runs the batches on the given handle and
// aborts the process unless the import ends as finished. count() then turns the iterations into
// files and bytes per second. A library's handle is released before fresh_library() wipes its
// folder for the next iteration.
constexpr int BOOKS = 200;
// Random bytes hardly compress, so 200 books of 120,000 bytes give a corpus of a little over 24
// MB.
constexpr std::size_t NOISE = 120000;

const fs::path& root()
{
    // Built once, on the first call. The process id in the name keeps simultaneous runs apart.
    static const fs::path r = [] {
        fs::path p = fs::temp_directory_path() / ("zb-import-bench-" + std::to_string(::getpid()));
        fs::create_directories(p / "src");
        // The fixed seed repeats the same corpus in each run. One generator runs on through all
        // the books, so their noise differs.
        std::mt19937 rng(42);
        const std::string container = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="c.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
        for (int i = 0; i < BOOKS; ++i) {
            std::string noise(NOISE, '\0');
            for (auto& c : noise)
                c = char(rng());
            // Twenty writers with ten books each: books 0, 20, 40 and so on up to 180 name Writer
            // 0.
            std::string opf = R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0"><metadata><dc:title>Generated Book )"
                + std::to_string(i) + "</dc:title><dc:creator>Writer " + std::to_string(i % 20)
                + "</dc:creator><dc:language>en</dc:language></metadata><manifest/><spine/></package>";
            auto z = reader::test::build_zip({ { "mimetype", "application/epub+zip", false }, { "META-INF/container.xml", container },
                { "c.opf", opf }, { "OEBPS/noise.bin", noise, false } });
            std::ofstream(p / "src" / ("book" + std::to_string(i) + ".epub"), std::ios::binary)
                .write(reinterpret_cast<const char*>(z.data()), std::streamsize(z.size()));
        }
        return p;
    }();
    return r;
}

uint64_t corpus_bytes()
{
    uint64_t n = 0;
    for (auto& e : fs::directory_iterator(root() / "src"))
        n += e.file_size();
    return n;
}

library::LibraryHandle fresh_library(const fs::path& folder)
{
    // Removing a folder that does not exist is no error, so the first iteration needs no special
    // case.
    fs::remove_all(folder);
    fs::create_directories(folder / ".zolvabooks");
    auto h = library::open_library_db(folder, "bench", library::OpenMode::normal, library::LibraryNames { "Unknown", "Untitled" });
    if (!h)
        std::abort();
    return std::move(h).value();
}

std::vector<library::NewImportItem> items_in(const fs::path& folder)
{
    std::vector<library::NewImportItem> items;
    // Looks at the folder itself, not below it. The order of the items is whatever the file system
    // gives.
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".epub")
            items.push_back({ e.path().string(), std::nullopt });
    return items;
}

void import_all(library::LibraryHandle& h, const std::vector<library::NewImportItem>& items)
{
    if (!library::queue_import_items(h, items))
        std::abort();
    library::ImportPauseGate gate;
    library::ImportRunOptions options;
    options.workers = library::default_import_workers();
    // Each step runs directly on the caller's handle, captured by reference, so h must outlive the
    // call below.
    library::WithLibrary with = [&](const std::function<void(library::LibraryHandle&)>& step) {
        step(h);
        return true;
    };
    auto r = library::run_import_batches(with, gate, options, app::lib_open::import_worker_item, library::record_import_batch,
        [](const library::ImportRunProgress&) {});
    // An error and a run that ends in another state both abort, since the time of a partial import
    // would mean nothing.
    if (!r || *r != uint8_t(library::ImportJobState::finished))
        std::abort();
}

void count(benchmark::State& state)
{
    // Three iterations count as 600 files, which the rate divides by the measured time.
    state.counters["files/s"] = benchmark::Counter(double(BOOKS) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(corpus_bytes()) * int64_t(state.iterations()));
}

void BM_ImportCold(benchmark::State& state)
{
    const auto items = items_in(root() / "src");
    for (auto _ : state) {
        state.PauseTiming();
        auto h = fresh_library(root() / "cold");
        state.ResumeTiming();
        import_all(h, items);
        // Timed together with the import. It has to come before the next fresh_library(), which
        // deletes this folder.
        library::release_library_handle(h);
    }
    count(state);
}

void BM_ImportAgain(benchmark::State& state)
{
    const auto items = items_in(root() / "src");
    auto h = fresh_library(root() / "again");
    // This untimed import fills the library, so the timed ones meet only files it already has.
    import_all(h, items);
    for (auto _ : state)
        import_all(h, items);
    library::release_library_handle(h);
    count(state);
}

void BM_ImportPickup(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto h = fresh_library(root() / "pickup");
        // Must follow fresh_library(), which wipes the folder. Without options fs::copy creates
        // Dropped and copies just the files directly inside src.
        fs::copy(root() / "src", root() / "pickup" / "Dropped");
        const auto items = items_in(root() / "pickup" / "Dropped");
        state.ResumeTiming();
        import_all(h, items);
        library::release_library_handle(h);
    }
    count(state);
}

void BM_FloorCopyAndHash(benchmark::State& state)
{
    const std::string src = (root() / "src").string();
    const std::string dst = (root() / "floor").string();
    for (auto _ : state) {
        state.PauseTiming();
        // With the folder still there, cp -r would copy into floor/src and the *.epub pattern
        // would match nothing.
        fs::remove_all(dst);
        state.ResumeTiming();
        // sync -f waits until the copy's file system is written out, so the floor includes the
        // disk and not just the page cache. The && chain passes a failed step on to the exit
        // status.
        std::string cmd = "cp -r '" + src + "' '" + dst + "' && sha256sum '" + dst + "'/*.epub > /dev/null && sync -f '" + dst + "'";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    count(state);
}

// Wall time, because the default CPU time covers the main thread alone and would miss worker
// threads and, in the floor, the child processes.
BENCHMARK(BM_ImportCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportPickup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FloorCopyAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        // Builds the path again instead of calling root(): its static is made after this object
        // and so is destroyed before it.
        fs::remove_all(fs::temp_directory_path() / ("zb-import-bench-" + std::to_string(::getpid())), ec);
    }
} cleanup;

} // namespace

BENCHMARK_MAIN();
