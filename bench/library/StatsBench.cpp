// The reading statistics report on a generated library of 100,000 books, for
// one year and for all time, books and comics (goal: under 500 ms each).

#include "bench/gen/LibraryGen.h"

#include "library/Pool.h"
#include "library/ReadingStats.h"
#include "library/Sql.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace library;
using bench::gen::must;

namespace {

// Size of the generated library. It is handed to the generator on the first call of library(), and
// the benchmarks all read that one library.
constexpr int BOOKS = 100000;

// ZB_STATS_BENCH_DIR keeps the generated library between runs.
const char* kept_root() { return std::getenv("ZB_STATS_BENCH_DIR"); }
fs::path bench_root() { return bench::gen::bench_folder("ZB_STATS_BENCH_DIR", "zbstats-bench"); }

// Builds the library on the first call and hands out the same handle afterwards, so the cost of
// generating it is paid once per process.
LibraryHandle& library()
{
    static LibraryHandle h = [] {
        // The follow-up SQL can run again on a kept library: the NULL tests skip rows already
        // filled in, and device events are added only while that table is empty. Values follow
        // from the ids, so runs agree: book 7 gets the origin name 'Kobo 1', and book 8 gets
        // listening by 'Voice 1' for half of its seconds.
        auto h = bench::gen::open_generated_library(bench_root() / "lib", BOOKS);
        // Finish times, listening and device events, which the generator leaves out.
        bench::gen::run(h.writer,
            "UPDATE reading_state SET finished_at = updated_at, origin = 'device', origin_name = 'Kobo ' || (book_id % 3) "
            "WHERE status = 'finished' AND finished_at IS NULL;"
            "UPDATE reading_state SET started_at = updated_at WHERE started_at IS NULL;"
            "INSERT OR IGNORE INTO reading_activity(day, book_id, kind, seconds, events, narrator, updated_at) "
            "SELECT day, book_id, 'listen', seconds / 2, 1, 'Voice ' || (book_id % 7), updated_at FROM reading_activity WHERE book_id % 4 = 0;"
            "INSERT INTO device_events(at, kind, device_key, device_name, zerez_count) "
            "SELECT added_at, CASE id % 2 WHEN 0 THEN 'sync' ELSE 'send' END, 'k' || (id % 5), 'Reader ' || (id % 5), id % 9 "
            "FROM books WHERE id % 50 = 0 AND (SELECT count(*) FROM device_events) = 0;");
        return h;
    }();
    return h;
}

// Times one report, with year as nullopt meaning no limit to a single year. The library and the
// reader are fetched before the loop, so neither is part of the measured time.
void report(benchmark::State& state, std::optional<uint32_t> year, StatsKind kind)
{
    auto& h = library();
    // A pooled reader, as the command takes one.
    auto conn = bench::gen::take(borrow_reader(h), "reader");
    for (auto _ : state) {
        // A deferred transaction takes its snapshot at the first read, so the queries of one
        // report agree with each other. Begin and commit are inside the timing.
        must(conn->exec("BEGIN DEFERRED").ok(), "begin");
        auto r = reading_stats_report(*conn, year, kind);
        must(r.ok(), "report");
        must(conn->exec("COMMIT").ok(), "commit");
        benchmark::DoNotOptimize(r.value().summary.total_books);
        // Assigned on each pass, not added up, so the last pass gives the figure shown.
        state.counters["finished"] = r.value().summary.finished_count;
    }
}

void BM_StatsYearBooks(benchmark::State& s) { report(s, 2022, StatsKind::book); }
void BM_StatsAllTimeBooks(benchmark::State& s) { report(s, std::nullopt, StatsKind::book); }
void BM_StatsYearComics(benchmark::State& s) { report(s, 2022, StatsKind::comic); }
void BM_StatsAllTimeComics(benchmark::State& s) { report(s, std::nullopt, StatsKind::comic); }

} // namespace

BENCHMARK(BM_StatsYearBooks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatsAllTimeBooks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatsYearComics)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatsAllTimeComics)->Unit(benchmark::kMillisecond)->Iterations(5);

// Written out instead of BENCHMARK_MAIN so that the generated folder can be removed once the
// benchmarks are done.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // A folder named through the variable stays for the next run. The test is for a null pointer,
    // so a variable set to an empty value also counts as set.
    if (!kept_root())
        fs::remove_all(bench_root(), ec);
    return 0;
}
