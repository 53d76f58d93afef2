// Latency of the book list commands as the main window sees it: argument
// decoding, the window check, the read frame and the JSON answer, through the
// command router, on a generated library of 100000 books with 50 smart
// collections. Each case reports p50/p95/p99 in milliseconds. The cases with
// a last argument of 1 run again while an import keeps adding small EPUB
// files; the books it added are taken out again at the end.
//
// ZB_ZEREZ_BENCH_DIR keeps the generated library between runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/Router.h"
#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/ImportWorker.h"
#include "app/library/Open.h"
#include "app/library/StartImport.h"
#include "app/library/tests/FakeApp.h"
#include "app/zerez/commands/BookRowJson.h"
#include "app/zerez/commands/ListCommands.h"
#include "library/BookList.h"
#include "library/Counts.h"
#include "library/Pool.h"
#include "bench/gen/LibraryGen.h"
#include "reader/tests/ZipBuilder.h"

namespace fs = std::filesystem;
using platform::Json;

namespace {

constexpr int BOOKS = 100000;
constexpr int SMART_COLLECTIONS = 50;
constexpr int WINDOW = 200;
const char* const SORTS[] = { "custom", "title", "author", "series", "added", "last_read", "rating" };

// ZB_ZEREZ_BENCH_DIR keeps the generated library between runs.
fs::path bench_root() { return bench::gen::bench_folder("ZB_ZEREZ_BENCH_DIR", "zbzerez-bench"); }

struct Program {
    app::lib_open::fake::FakeApp* app = new app::lib_open::fake::FakeApp; // lives on past background threads
    app::ipc::Router router;
    int64_t live = 0;

    Program()
    {
        const fs::path folder = bench_root() / "lib";
        {
            auto h = bench::gen::open_generated_library(folder, BOOKS);
            // The generator makes 30 smart collections; the side bar case asks for 50.
            // The added ones filter by rating, status or format, as people make them.
            bench::gen::run(h.writer, "DELETE FROM collections WHERE uid LIKE 'bench-smart-%'");
            const int64_t smart
                = library::sql::query_i64(h.writer, "SELECT count(*) FROM collections WHERE kind = 'smart'").value().value_or(0);
            const std::string rules[] = { R"({"kind":"min_rating","value":6})", R"({"kind":"status","value":"finished"})",
                R"({"kind":"format","value":"epub"})", R"({"kind":"favourite","value":null})" };
            for (int64_t i = smart; i < SMART_COLLECTIONS; ++i)
                bench::gen::run(h.writer,
                    "INSERT INTO collections(uid, name, kind, query, created_at) VALUES ('bench-smart-" + std::to_string(i)
                        + "', 'Bench smart " + std::to_string(i) + "', 'smart', '{\"kind\":\"book\",\"trash\":false,\"filters\":["
                        + rules[i % 4] + "],\"sort\":\"title\",\"reverse\":false}', '2024-01-01T00:00:00Z')");
            library::release_library_handle(h);
        }
        auto st = std::make_shared<app::lib::AppState>();
        st->data_dir = bench_root() / "data";
        st->default_library_dir = folder;
        st->data_dir_ready = true;
        fs::create_directories(st->data_dir);
        app->states().manage(st);
        app::zerez::commands::register_zerez_list_commands(router);
        app::lib_open::install_import_pipeline(*app);
        const auto opened = app::lib_open::Steady::now();
        app::lib_open::open_library_folder(*app, folder, false, app::lib_open::OpenRequest::existing, std::nullopt);
        bench::gen::must(app::lib_open::library_state(*app).open_library() != nullptr, "open the library");
        settle(opened);
        // Calls made in the first seconds after the integrity check's full
        // read of the file ran up to twice as slow on the shared test machine
        // with nothing else of ours running; the figures are for later calls.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        live = call("zerez_totals", Json::object())["all"].get<int64_t>();
    }

    // The answer as the shell sends it: written once.
    std::string call_written(const std::string& command, Json args)
    {
        auto promise = std::make_shared<std::promise<app::ipc::Answer>>();
        auto future = promise->get_future();
        app::ipc::IpcCall c;
        c.call.command = command;
        c.call.label = "main";
        c.call.arguments = std::move(args);
        c.call.app = app;
        c.respond = [promise](app::ipc::Answer a) { promise->set_value(std::move(a)); };
        router.dispatch_command(std::move(c));
        auto a = future.get();
        bench::gen::must(a.ok(), command.c_str());
        return a.value().written();
    }

    Json call(const std::string& command, Json args) { return Json::parse(call_written(command, std::move(args))); }

    // The import that runs under the second half of the cases: rounds of
    // small, distinct EPUB files, each round started when the last ended.
    std::thread feeder;
    std::atomic<bool> stop_feeding { false };
    std::atomic<int64_t> fed { 0 };
    int64_t first_fed_id = 0;

    static void write_epub(const fs::path& file, int64_t n)
    {
        const std::string container = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="c.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
        const std::string opf = R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0"><metadata><dc:title>Fed Book )"
            + std::to_string(n) + "</dc:title><dc:creator>Feeder " + std::to_string(n % 50)
            + "</dc:creator><dc:language>en</dc:language></metadata><manifest/><spine/></package>";
        auto z = reader::test::build_zip({ { "mimetype", "application/epub+zip", false }, { "META-INF/container.xml", container },
            { "c.opf", opf }, { "OEBPS/text.txt", std::string(4000 + n % 997, char('a' + n % 26)) } });
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(z.data()), std::streamsize(z.size()));
    }

    void start_feeding()
    {
        if (feeder.joinable())
            return;
        first_fed_id = library::sql::query_i64(app::lib_open::library_state(*app).open_library()->handle.writer, "SELECT max(id) FROM books")
                           .value()
                           .value_or(0);
        feeder = std::thread([this] {
            constexpr int ROUND = 100;
            for (int64_t round = 0; !stop_feeding.load(); ++round) {
                const fs::path dir = bench_root() / "feed" / std::to_string(round);
                fs::create_directories(dir);
                for (int i = 0; i < ROUND; ++i)
                    write_epub(dir / ("fed" + std::to_string(i) + ".epub"), round * ROUND + i);
                bench::gen::must(static_cast<bool>(app::lib_open::start_import(*app, { dir })), "start an import");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                while (app::lib_open::import_activity(*app).busy) {
                    bench::gen::must(std::chrono::steady_clock::now() < deadline, "an import round ends");
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                fed += ROUND;
            }
        });
    }

    // Ends the import and takes its books and files out of the library again.
    void stop_and_clean()
    {
        if (!feeder.joinable())
            return;
        stop_feeding = true;
        feeder.join();
        auto lib = app::lib_open::library_state(*app).open_library();
        auto w = app::lib_open::hold_writer(*lib);
        auto& c = lib->handle.writer;
        std::vector<fs::path> paths;
        {
            auto st = c.prepare("SELECT path FROM files WHERE book_id > ?1").value();
            st.bind(1, first_fed_id);
            while (st.step().value())
                paths.push_back(lib->handle.folder / st.text(0));
        }
        bench::gen::run(c, "DELETE FROM books WHERE id > " + std::to_string(first_fed_id));
        std::error_code ec;
        for (const auto& f : paths) {
            fs::remove(f, ec);
            for (auto d = f.parent_path(); d != lib->handle.folder && fs::is_empty(d, ec); d = d.parent_path())
                fs::remove(d, ec);
        }
        fs::remove_all(bench_root() / "feed", ec);
        std::fprintf(stderr, "the import added %lld books while measured; taken out again\n", static_cast<long long>(fed.load()));
    }

    // Opening starts the integrity check and the file rescan in the background;
    // the figures are for a library at rest, so they wait for both.
    void settle(app::lib_open::Steady::time_point opened)
    {
        auto& s = app::lib_open::library_state(*app);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (;;) {
            bool done = false;
            {
                std::lock_guard g(s.main);
                done = s.upkeep.last_rescan_at > opened && s.upkeep.last_maintenance_at > opened;
            }
            if (done) {
                std::lock_guard run(s.maintenance_lock);
                return;
            }
            bench::gen::must(std::chrono::steady_clock::now() < deadline, "the startup work ends");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

Program* made = nullptr;

Program& program()
{
    static Program p;
    made = &p;
    return p;
}

// The percentiles of one case's call times, and the books the import added meanwhile.
void report(benchmark::State& state, std::vector<double>& ms, bool importing, int64_t fed_before)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["p99_ms"] = at(0.99);
    if (importing)
        state.counters["imported"] = static_cast<double>(program().fed.load() - fed_before);
}

// Times each call and reports the percentiles of the run; with `importing`,
// while the import adds books.
void measure(benchmark::State& state, const std::string& command, const Json& args, bool importing = false)
{
    auto& p = program();
    if (importing)
        p.start_feeding();
    const int64_t fed_before = p.fed.load();
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto answer = p.call_written(command, args);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(answer);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    report(state, ms, importing, fed_before);
}

bool importing(const benchmark::State& state, int arg) { return state.range(arg) != 0; }

// Args: sort index, place (0 start, 1 middle, 2 end), search (0 none, 1 a word), during an import.
void BM_Window(benchmark::State& state)
{
    auto& p = program();
    Json query { { "sort", SORTS[state.range(0)] } };
    if (state.range(2))
        query["search"] = "river";
    int64_t count = p.live;
    if (state.range(2))
        count = p.call("zerez_window", Json { { "query", query }, { "offset", 0 }, { "limit", 0 } })["count"].get<int64_t>();
    const int64_t offset = state.range(1) == 0 ? 0 : state.range(1) == 1 ? count / 2 : std::max<int64_t>(0, count - WINDOW);
    state.SetLabel(std::string(SORTS[state.range(0)]) + (state.range(2) ? " search" : "") + " offset " + std::to_string(offset));
    measure(state, "zerez_window", Json { { "query", query }, { "offset", offset }, { "limit", WINDOW } }, importing(state, 3));
}

// The parts of a window on their own: the total alone, the ids alone, the rows of 200 ids, the total of a search.
void BM_WindowParts(benchmark::State& state)
{
    auto& p = program();
    Json query { { "sort", "title" } };
    if (state.range(0) == 0) {
        state.SetLabel("count");
        measure(state, "zerez_selection_count", Json { { "selection", Json { { "query", query }, { "all", true } } } });
    } else if (state.range(0) == 3) {
        state.SetLabel("count with search");
        query["search"] = "river";
        measure(state, "zerez_selection_count", Json { { "selection", Json { { "query", query }, { "all", true } } } });
    } else if (state.range(0) == 1) {
        state.SetLabel("ids");
        measure(state, "zerez_ids", Json { { "query", query }, { "offset", p.live / 2 }, { "limit", WINDOW } });
    } else {
        state.SetLabel("rows of 200 ids");
        auto ids = p.call("zerez_ids", Json { { "query", query }, { "offset", p.live / 2 }, { "limit", WINDOW } });
        measure(state, "zerez_rows_of", Json { { "ids", ids } });
    }
}

// The same 200 rows without the router and frame: read on a pooled reader,
// then written as the answer's JSON.
void BM_RowsDirect(benchmark::State& state)
{
    auto& p = program();
    auto ids = p.call("zerez_ids", Json { { "query", Json { { "sort", "title" } } }, { "offset", p.live / 2 }, { "limit", WINDOW } })
                   .get<std::vector<int64_t>>();
    auto lib = app::lib_open::library_state(*p.app).open_library();
    auto pool = library::library_pool(lib->handle);
    auto conn = library::library_pool_get(pool).value();
    auto* features = pool->features(*conn);
    library::SchemaConn cx(*conn, features, &pool->collator_cache());
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        (void)conn->exec("BEGIN DEFERRED");
        auto rows = library::load_book_rows(cx, ids).value();
        (void)conn->exec("COMMIT");
        auto t1 = std::chrono::steady_clock::now();
        std::string text = state.range(0) ? app::zerez::commands::write_book_rows(rows).dump() : std::string();
        benchmark::DoNotOptimize(text);
        ms.push_back(std::chrono::duration<double, std::milli>((state.range(0) ? std::chrono::steady_clock::now() : t1) - t0).count());
    }
    library::library_pool_return(*pool, std::move(conn));
    report(state, ms, false, 0);
}

// The middle window of the title order read on a pooled reader without the
// router and frame, with the p95 of its parts: taking the reader, the total,
// the ids and the rows.
void BM_WindowDirect(benchmark::State& state)
{
    auto& p = program();
    const bool during = importing(state, 0);
    if (during)
        p.start_feeding();
    const int64_t fed_before = p.fed.load();
    auto lib = app::lib_open::library_state(*p.app).open_library();
    auto pool = library::library_pool(lib->handle);
    std::vector<double> ms, parts[4];
    const char* const names[] = { "reader_p95", "count_p95", "ids_p95", "rows_p95" };
    library::BookQuery q;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto conn = library::library_pool_get(pool).value();
        auto* features = pool->features(*conn);
        library::SchemaConn cx(*conn, features, &pool->collator_cache());
        (void)conn->exec("BEGIN DEFERRED");
        auto t1 = std::chrono::steady_clock::now();
        auto n = library::count_zerez_remembered(cx, q).value();
        auto t2 = std::chrono::steady_clock::now();
        auto ids = library::query_book_window(cx, q, p.live / 2, 200, n).value();
        auto t3 = std::chrono::steady_clock::now();
        auto rows = library::load_book_rows(cx, ids).value();
        auto t4 = std::chrono::steady_clock::now();
        (void)conn->exec("COMMIT");
        library::library_pool_return(*pool, std::move(conn));
        auto d = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        ms.push_back(d(t0, t4));
        parts[0].push_back(d(t0, t1)); parts[1].push_back(d(t1, t2)); parts[2].push_back(d(t2, t3)); parts[3].push_back(d(t3, t4));
    }
    for (int i = 0; i < 4; ++i) {
        std::sort(parts[i].begin(), parts[i].end());
        state.counters[names[i]] = parts[i][parts[i].size() * 95 / 100];
    }
    report(state, ms, during, fed_before);
}

// Paging as a scrolling list does: each call the next 200 rows from the middle on.
void BM_Scroll(benchmark::State& state)
{
    auto& p = program();
    const bool during = importing(state, 0);
    if (during)
        p.start_feeding();
    const int64_t fed_before = p.fed.load();
    std::vector<double> ms;
    int64_t offset = p.live / 2;
    for (auto _ : state) {
        const Json args { { "query", Json { { "sort", "title" } } }, { "offset", offset }, { "limit", WINDOW } };
        auto t0 = std::chrono::steady_clock::now();
        auto answer = p.call_written("zerez_window", args);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(answer);
        offset += WINDOW;
    }
    report(state, ms, during, fed_before);
}

void BM_Totals(benchmark::State& state) { measure(state, "zerez_totals", Json::object(), importing(state, 0)); }
void BM_Facets(benchmark::State& state) { measure(state, "zerez_facets", Json::object(), importing(state, 0)); }

// Args: sort index (title, author, series), during an import.
void BM_Position(benchmark::State& state)
{
    const char* sort = SORTS[state.range(0)];
    state.SetLabel(sort);
    measure(state, "zerez_position", Json { { "query", Json { { "sort", sort } } }, { "prefix", "Riv" } }, importing(state, 1));
}

} // namespace

// The library at rest first, then the same cases while the import runs.
BENCHMARK(BM_Window)->ArgsProduct({ { 0, 1, 2, 3, 4, 5, 6 }, { 0, 1, 2 }, { 0, 1 }, { 0 } })->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_WindowParts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RowsDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_WindowDirect)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Scroll)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Totals)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Facets)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Position)->ArgsProduct({ { 1, 2, 3 }, { 0 } })->Unit(benchmark::kMillisecond)->Iterations(40);

BENCHMARK(BM_Window)->ArgsProduct({ { 0, 1, 2, 3, 4, 5, 6 }, { 0, 1, 2 }, { 0, 1 }, { 1 } })->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_WindowDirect)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Scroll)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Totals)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Facets)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Position)->ArgsProduct({ { 1, 2, 3 }, { 1 } })->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (made)
        made->stop_and_clean();
    benchmark::Shutdown();
    return 0;
}
