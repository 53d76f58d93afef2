// Import reading, text extraction and the opening guards on generated PDFs.
#include <map>

#include <benchmark/benchmark.h>

#include "PdfBuilder.h"
#include "pdf/Extract.h"
#include "pdf/Import.h"
#include "pdf/Scan.h"

namespace {

using namespace pdf;

// `pages` pages of 40 lines of text each, with one picture per page.
const PdfSource& book(int pages)
{
    // Sources are kept by page count, so benchmarks asking for the same size share one. References
    // to map elements stay valid when others are added, which lets callers hold the result.
    static std::map<int, PdfSource> cache;
    auto& s = cache[pages];
    if (!s) {
        test::RichPdf r;
        std::vector<std::string> contents;
        for (int p = 0; p < pages; ++p) {
            // The matrix scales the unit square of the image to 200 x 150 and puts its corner at
            // (100, 50). Lines of text then step down by 16 from 760, the last at 760 - 39 * 16 =
            // 136.
            std::string c = "q 200 0 0 150 100 50 cm /Im1 Do Q\n";
            for (int line = 0; line < 40; ++line)
                c += test::show("The quick brown fox jumps over the lazy dog, line " + std::to_string(line), 72, 760 - line * 16, 11);
            contents.push_back(c);
        }
        s = test::source_of(r.build(contents));
    }
    return s;
}

// One page shows mostly the fixed cost of a document; 200 pages show what each page adds. An item
// is one document, whatever its length.
void BM_ImportRead(benchmark::State& state)
{
    const PdfSource& src = book(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pdf_read_for_import(src, {}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportRead)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond);

// Uses the same sources as BM_ImportRead, so the difference between the two is the price of the
// isolated call. Wall-clock time includes any waiting in the call, which the CPU time of this
// thread would leave out.
void BM_ImportReadIsolated(benchmark::State& state)
{
    const PdfSource& src = book(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pdf_read_for_import_isolated(src, {}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportReadIsolated)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportReadThreads(benchmark::State& state)
{
    const PdfSource& src = book(20);
    for (auto _ : state)
        benchmark::DoNotOptimize(pdf_read_for_import(src, {}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportReadThreads)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractText(benchmark::State& state)
{
    const PdfSource& src = book(int(state.range(0)));
    for (auto _ : state) {
        // Opening is repeated and timed with the extraction. If it yields something other than a
        // document, std::get throws and the benchmark stops.
        PdfOpenResult r = pdf_open_document(src, {});
        benchmark::DoNotOptimize(pdf_extract_text(std::get<PdfDocument>(r), {}, CancelCheck()));
    }
    // Items are pages here, 50 for each pass.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractText)->Arg(50)->Unit(benchmark::kMillisecond);

// The raw scan over a source full of Flate streams near the size limit.
void BM_RawScanBombs(benchmark::State& state)
{
    // 4 MiB of one letter deflates to a tiny fraction of that, so the source stays small while its
    // streams unpack to a lot.
    const std::string z = test::deflate(std::string(4 << 20, 'a'));
    std::string src = "%PDF-1.4\n";
    for (int i = 0; i < 64; ++i)
        src += "<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream\n";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(src.data()), src.size());
    for (auto _ : state) {
        // Made anew for each pass, so no pass starts with what an earlier one left of the budget.
        OpenBudget budget = OpenBudget::for_source(src.size());
        benchmark::DoNotOptimize(scan_raw_streams(bytes, {}, budget));
    }
    // Counts the unpacked size, 64 x 4 MiB = 256 MiB per pass, not the much smaller source.
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * (4 << 20));
}
BENCHMARK(BM_RawScanBombs)->Unit(benchmark::kMillisecond);

} // namespace
