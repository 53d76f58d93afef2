// Latency of the book list commands as the main window sees it: argument
// decoding, the window check, the read frame and the JSON answer, through the
// command router, on a generated library of 100000 books with 50 smart
// collections. Each case reports p50/p95/p99 in milliseconds.
//
// ZB_ZEREZ_BENCH_DIR keeps the generated library between runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/Router.h"
#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "app/library/tests/FakeApp.h"
#include "app/zerez/commands/ListCommands.h"
#include "bench/gen/LibraryGen.h"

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
        const auto opened = app::lib_open::Steady::now();
        app::lib_open::open_library_folder(*app, folder, false, app::lib_open::OpenRequest::existing, std::nullopt);
        bench::gen::must(app::lib_open::library_state(*app).open_library() != nullptr, "open the library");
        settle(opened);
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

Program& program()
{
    static Program p;
    return p;
}

// Times each call and reports the percentiles of the run.
void measure(benchmark::State& state, const std::string& command, const Json& args)
{
    auto& p = program();
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto answer = p.call_written(command, args);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(answer);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["p99_ms"] = at(0.99);
}

// Args: sort index, place (0 start, 1 middle, 2 end), search (0 none, 1 a word).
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
    measure(state, "zerez_window", Json { { "query", query }, { "offset", offset }, { "limit", WINDOW } });
}

// The parts of a window on their own: the total alone, the ids alone, the rows of 200 ids.
void BM_WindowParts(benchmark::State& state)
{
    auto& p = program();
    Json query { { "sort", "title" } };
    if (state.range(0) == 0) {
        state.SetLabel("count");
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

void BM_Totals(benchmark::State& state) { measure(state, "zerez_totals", Json::object()); }
void BM_Facets(benchmark::State& state) { measure(state, "zerez_facets", Json::object()); }

// Args: sort index (title, author, series).
void BM_Position(benchmark::State& state)
{
    const char* sort = SORTS[state.range(0)];
    state.SetLabel(sort);
    measure(state, "zerez_position", Json { { "query", Json { { "sort", sort } } }, { "prefix", "Riv" } });
}

} // namespace

BENCHMARK(BM_Window)->ArgsProduct({ { 0, 1, 2, 3, 4, 5, 6 }, { 0, 1, 2 }, { 0, 1 } })->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_WindowParts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Totals)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Facets)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Position)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(40);

BENCHMARK_MAIN();
