// Inserting books through the full insertion path. The worst case for the
// hand-sorted order: every new title falls between the same two neighbours,
// so the gap there halves on each insert and closes every thirty books.
// Goal: above 2,000 books per second for 20,000 books. The second case adds an
// author and a tag, whose links each rebuild the book's search text.

#include "library/Insert.h"
#include "library/Library.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace library;

namespace {

constexpr int INSERTED = 20000;
constexpr int PER_TRANSACTION = 1000;

void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

fs::path fresh_folder()
{
    std::string tmpl = (fs::temp_directory_path() / "zblib-insert-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    fs::create_directories(fs::path(tmpl) / "lib" / ".zolvabooks");
    return fs::path(tmpl);
}

BookMeta meta_of(std::string title, int i, bool linked)
{
    BookMeta m;
    m.title = std::move(title);
    if (linked) {
        m.authors = { { "Author " + std::to_string(i % 500), PersonRole::author, std::nullopt } };
        m.tags = { "Tag " + std::to_string(i % 40) };
    }
    return m;
}

void insert_between_same_neighbours(benchmark::State& state, bool linked)
{
    for (auto _ : state) {
        state.PauseTiming();
        fs::path root = fresh_folder();
        auto h = open_library_db(root / "lib", "bench", OpenMode::normal, std::nullopt);
        must(h.ok(), "open");
        sql::Connection& c = h->writer;
        must(c.exec("BEGIN").ok(), "begin");
        must(insert_book(c, meta_of("A", 0, linked), ProvenanceSource::file, {}, {}).ok(), "first");
        must(insert_book(c, meta_of("Z", 1, linked), ProvenanceSource::file, {}, {}).ok(), "last");
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        char title[32];
        for (int i = 0; i < INSERTED; ++i) {
            // Descending titles: each sorts after "A" and before every earlier one.
            std::snprintf(title, sizeof title, "M%06d", INSERTED - i);
            must(insert_book(c, meta_of(title, i, linked), ProvenanceSource::file, {}, {}).ok(), "insert");
            if (i % PER_TRANSACTION == PER_TRANSACTION - 1)
                must(c.exec("COMMIT; BEGIN").ok(), "commit");
        }
        must(c.exec("COMMIT").ok(), "commit");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["books_per_second"] = INSERTED / seconds;

        state.PauseTiming();
        release_library_handle(*h);
        std::error_code ec;
        fs::remove_all(root, ec);
        state.ResumeTiming();
    }
}

void BM_InsertBetweenSameNeighbours(benchmark::State& state) { insert_between_same_neighbours(state, false); }
void BM_InsertBetweenSameNeighboursWithLinks(benchmark::State& state) { insert_between_same_neighbours(state, true); }

} // namespace

BENCHMARK(BM_InsertBetweenSameNeighbours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertBetweenSameNeighboursWithLinks)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
