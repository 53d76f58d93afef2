// Book list timings on seeded libraries of 10,000 and 100,000 books made
// through the store's link writers (so triggers fill the search text, sort
// keys and match keys): windows of 200 rows for every sort and direction at
// three depths, with and without rules and search; counts; full-text search
// with long and with short words; all facets; duplicate groups; rows of 1000
// ids; and the bulk writes (trashing every book in one undo step, a tag
// rename over half the library).
//
// Goals: window at offset 0 under 10 ms, deep windows under 40 ms, counts
// under 20 ms, search under 30 ms, all facets under 200 ms (also with every
// name form derived afresh; with two lent readers under 120 ms), duplicate groups under 500 ms, trashing 100k
// books under 10 s and 500 MB.

#include "bench/gen/LibraryGen.h"
#include "library/BookList.h"
#include "library/BookRows.h"
#include "library/Counts.h"
#include "library/Duplicates.h"
#include "library/Facets.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Renames.h"
#include "library/UndoHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace library;
using namespace bench::gen;

namespace {

constexpr int SIZES[] = { 10000, 100000 };

// ZB_QUERY_BENCH_DIR keeps the generated library between runs.
const char* kept_root() { return std::getenv("ZB_QUERY_BENCH_DIR"); }
fs::path bench_root() { return bench::gen::bench_folder("ZB_QUERY_BENCH_DIR", "zbquery-bench"); }

LibraryHandle& library_of(int size_index)
{
    static std::map<int, LibraryHandle> open;
    auto it = open.find(size_index);
    if (it != open.end())
        return it->second;
    const int n = SIZES[size_index];
    auto h = open_generated_library(bench_root() / ("lib" + std::to_string(n)), n);
    return open.emplace(size_index, std::move(h)).first->second;
}

// The tag on every second book, under whatever name the rename benchmark left it.
int64_t half_tag(LibraryHandle& h)
{
    return sql::query_i64(h.writer, "SELECT id FROM tags WHERE name = 'Fiction' OR name LIKE 'Fiction %' ORDER BY id LIMIT 1")
        .value()
        .value_or(0);
}

BookQuery query_of(LibraryHandle& h, int sort, bool reverse, int variant)
{
    BookQuery q;
    q.sort = static_cast<BookSort>(sort);
    q.reverse = reverse;
    if (variant == 1)
        q.filters = { Filter::row(FilterKind::tag, half_tag(h)), Filter::not_(Filter::of_status(ReadingStatus::finished)) };
    if (variant == 2)
        q.search = "garden";
    return q;
}

const char* VARIANTS[] = { "plain", "rules", "search" };

void BM_Window(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const BookQuery q = query_of(h, static_cast<int>(state.range(1)), state.range(2) != 0, static_cast<int>(state.range(3)));
    auto sc = schema_conn(h, h.writer);
    const int64_t total = take(count_zerez(sc, q), "count");
    const int64_t offsets[] = { 0, std::min<int64_t>(50000, total / 2), std::max<int64_t>(0, total - 200) };
    const int64_t offset = offsets[state.range(4)];
    std::size_t rows = 0;
    for (auto _ : state) {
        auto r = take(list_zerez(sc, q, offset, 200), "window");
        rows = r.size();
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::string(sort_word(q.sort)) + (q.reverse ? " reversed " : " ") + VARIANTS[state.range(3)] + " offset "
        + std::to_string(offset) + " of " + std::to_string(total) + ", " + std::to_string(rows) + " rows");
}

void BM_Count(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const BookQuery q = query_of(h, 1, false, static_cast<int>(state.range(1)));
    auto sc = schema_conn(h, h.writer);
    int64_t n = 0;
    for (auto _ : state)
        n = take(count_zerez(sc, q), "count");
    state.SetLabel(std::string(VARIANTS[state.range(1)]) + " " + std::to_string(n));
}

void BM_Search(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    static const char* searches[] = { "harbour lantern", "ember orchard signal", "a", "ni", "ta ri" };
    BookQuery q;
    q.search = searches[state.range(1)];
    auto sc = schema_conn(h, h.writer);
    int64_t n = 0;
    for (auto _ : state) {
        n = take(count_zerez(sc, q), "count");
        auto r = take(list_zerez(sc, q, 0, 200), "window");
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::string("\"") + *q.search + "\" " + std::to_string(n) + " books");
}

void BM_AllFacets(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const BookKind kind = state.range(1) ? BookKind::comic : BookKind::book;
    const std::vector<Facet> all = { Facet::totals, Facet::duplicates, Facet::authors, Facet::series, Facet::tags, Facet::collections,
        Facet::formats, Facet::languages, Facet::missing };
    for (auto _ : state) {
        auto sc = schema_conn(h, h.writer);
        auto f = take(library_facets(sc, all, kind), "facets");
        benchmark::DoNotOptimize(f);
    }
    state.SetLabel(kind_word(kind));
}

// All facets of the books with the parts that read apart spread over two
// more pooled readers, as the overview command runs them.
void BM_AllFacetsLent(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const std::vector<Facet> all = { Facet::totals, Facet::duplicates, Facet::authors, Facet::series, Facet::tags, Facet::collections,
        Facet::formats, Facet::languages, Facet::missing };
    const FacetReaders readers = pooled_facet_readers(library_pool(h), 1);
    for (auto _ : state) {
        auto sc = schema_conn(h, h.writer);
        auto f = take(library_facets(sc, all, BookKind::book, readers), "facets");
        benchmark::DoNotOptimize(f);
    }
}

// The facets' name forms are kept between calls while the collator stays the
// same; a connection without the library's collator cache makes a collator of
// its own each call, so each call here derives every name form afresh, as the
// first overview after an open or a change of sort language does.
void BM_AllFacetsNewNameForms(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const std::vector<Facet> all = { Facet::totals, Facet::duplicates, Facet::authors, Facet::series, Facet::tags, Facet::collections,
        Facet::formats, Facet::languages, Facet::missing };
    for (auto _ : state) {
        SchemaConn sc(h.writer);
        auto f = take(library_facets(sc, all, BookKind::book), "facets");
        benchmark::DoNotOptimize(f);
    }
}

void BM_OneFacet(benchmark::State& state)
{
    static const char* const names[] = { "totals", "duplicates", "authors", "series", "tags", "collections", "formats", "languages",
        "missing" };
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const Facet f = static_cast<Facet>(state.range(1));
    std::string label = names[state.range(1)];
    for (auto _ : state) {
        auto sc = schema_conn(h, h.writer);
        auto r = take(library_facets(sc, { f }, BookKind::book), "facet");
        if (r.duplicates)
            label = std::string(names[state.range(1)]) + " " + std::to_string(*r.duplicates) + " books";
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(label);
}

void BM_DuplicateGroups(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    auto sc = schema_conn(h, h.writer);
    uint64_t groups = 0;
    for (auto _ : state)
        groups = take(group_duplicates(sc, BookKind::book), "duplicates").total_groups;
    state.SetLabel(std::to_string(groups) + " groups");
}

void BM_LoadRows1000(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    const int n = SIZES[state.range(0)];
    std::vector<int64_t> ids;
    for (int i = 0; i < 1000; ++i)
        ids.push_back(1 + static_cast<int64_t>(i) * (n / 1000));
    auto sc = schema_conn(h, h.writer);
    for (auto _ : state) {
        auto rows = take(load_book_rows(sc, ids), "rows");
        benchmark::DoNotOptimize(rows);
    }
}

// Peak resident memory since the last reset, in MiB.
double peak_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void BM_TrashEveryBook(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    std::vector<int64_t> ids;
    {
        auto st = h.writer.prepare("SELECT id FROM books WHERE trashed_at IS NULL ORDER BY id").value();
        while (st.step().value())
            ids.push_back(st.i64(0));
    }
    if (ids.size() > MAX_BOOK_IDS)
        ids.resize(MAX_BOOK_IDS);
    double before = 0, after = 0;
    std::size_t changed = 0;
    const std::string now = now_text();
    for (auto _ : state) {
        state.PauseTiming();
        h.undo.clear();
        reset_peak();
        before = peak_mib();
        state.ResumeTiming();
        auto out = take(record_change(h, UndoKind::trash, ids,
                            [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
                                auto st = ZB_TRY(h.writer.prepare("UPDATE books SET trashed_at = ?2, revision = revision + 1 WHERE id = ?1"));
                                for (int64_t id : kept) {
                                    st.reset();
                                    st.bind(1, id).bind(2, now);
                                    ZB_TRY(st.run());
                                }
                                return {};
                            }),
            "trash");
        state.PauseTiming();
        after = peak_mib();
        changed = out.changed.size();
        // Put the books back for the benchmarks that follow.
        must(sql::execute(h.writer, "UPDATE books SET trashed_at = NULL WHERE trashed_at = ?1", now).ok(), "untrash");
        h.undo.clear();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = after;
    state.counters["grew_MiB"] = after - before;
    state.SetLabel(std::to_string(changed) + " books");
}

void BM_TagRenameHalf(benchmark::State& state)
{
    LibraryHandle& h = library_of(static_cast<int>(state.range(0)));
    run(h.writer, "UPDATE settings SET value = '0' WHERE key = 'keep_in_order'");
    const int64_t id = half_tag(h);
    int round = 0;
    std::size_t changed = 0;
    for (auto _ : state) {
        auto out = take(rename_tag(h, id, "Fiction renamed " + std::to_string(++round)), "rename");
        changed = out.changed.size();
        state.PauseTiming();
        take(rename_tag(h, id, "Fiction"), "rename back");
        h.undo.clear();
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(changed) + " books");
}

void window_args(benchmark::internal::Benchmark* b)
{
    for (int size = 0; size < 2; ++size)
        for (int sort = 0; sort < 7; ++sort)
            for (int reverse = 0; reverse < 2; ++reverse)
                for (int variant = 0; variant < 3; ++variant)
                    for (int offset = 0; offset < 3; ++offset)
                        if (size == 1 || (variant == 0 && offset != 1))
                            b->Args({ size, sort, reverse, variant, offset });
}

} // namespace

BENCHMARK(BM_Window)->Apply(window_args)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Count)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Search)->ArgsProduct({ { 0, 1 }, { 0, 1, 2, 3, 4 } })->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AllFacets)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AllFacetsLent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllFacetsNewNameForms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneFacet)->ArgsProduct({ { 0, 1 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } })->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DuplicateGroups)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadRows1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TagRenameHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TrashEveryBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!kept_root())
        fs::remove_all(bench_root(), ec);
    return 0;
}
