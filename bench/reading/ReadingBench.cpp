// Notes sync over 2,000 books with 20 annotations each (a run with nothing
// changed, and one after a single annotation changed), merging 100,000
// reading reports, and importing 20,000 device highlights, each in one
// transaction.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "library/AnnotationImport.h"
#include "library/Library.h"
#include "library/NotesWriter.h"
#include "library/ReadingUpdates.h"

using namespace library;
namespace fs = std::filesystem;

namespace {

// Unwraps a result or throws, so a failed step can't pass for a fast one. For a void result the
// return is compiled out, as there is no value to move.
template <class T, class E>
T must(platform::Result<T, E> r)
{
    if (!r.ok())
        throw std::runtime_error("setup failed");
    if constexpr (!std::is_void_v<T>)
        return std::move(r).value();
}

// A folder of its own for each benchmark function. Declare it before the library handle: locals
// are destroyed in reverse order, so the folder goes last.
struct Scratch {
    fs::path root;
    Scratch()
    {
        std::string tmpl = (fs::temp_directory_path() / "zb-reading-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl
        // holds the real name only after the call.
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp");
        root = tmpl;
    }
    ~Scratch()
    {
        // The error code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Fills a new library inside one transaction, which spares a commit per row. Rows come from
// recursive queries that count from 1 to the bound number.
LibraryHandle library_with_books(const fs::path& folder, int books, int annotations_each)
{
    fs::create_directories(folder / ".zolvabooks");
    LibraryHandle h = must(open_library_db(folder, "bench", OpenMode::normal, std::nullopt));
    must(h.writer.exec("BEGIN"));
    must(sql::execute(h.writer,
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
        "INSERT INTO books(uid, title, added_at, modified_at) SELECT printf('uid%06d', i), printf('Book %d', i), "
        "'2024-05-01T10:00:00.000Z', '2024-05-01T10:00:00.000Z' FROM k",
        static_cast<int64_t>(books)));
    // The counting query yields its first row even for a bound of 0, so without this test a
    // library meant to have no annotations would get one per book. Otherwise books and counter are
    // cross joined: 2,000 books with 20 each give 40,000 rows, and 6 of each 20 (3, 6, up to 18)
    // carry a note.
    if (annotations_each > 0)
        must(sql::execute(h.writer,
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
            "INSERT INTO annotations(book_id, text_excerpt, note, chapter, created_at, updated_at) "
            "SELECT b.id, printf('A highlighted passage number %d of book %d, long enough to be a sentence.', k.i, b.id), "
            "CASE WHEN k.i % 3 = 0 THEN 'A note the reader wrote.' ELSE '' END, printf('Chapter %d', k.i / 5), "
            "'2024-05-01T10:00:00.000Z', '2024-05-01T10:00:00.000Z' FROM books b, k",
            static_cast<int64_t>(annotations_each)));
    must(h.writer.exec("COMMIT"));
    return h;
}

// The write before the loop creates the notes, so the timed passes run against files that are
// already up to date. The counter sums the timed passes and leaves out that first write.
void NotesSyncNothingChanged(benchmark::State& state)
{
    Scratch s;
    LibraryHandle h = library_with_books(s.root / "lib", 2000, 20);
    fs::create_directories(s.root / "notes");
    must(write_notes_files(h.writer, s.root / "notes", NotesOptions {}));
    uint64_t written = 0;
    for (auto _ : state) {
        auto counts = must(write_notes_files(h.writer, s.root / "notes", NotesOptions {}));
        written += counts.synced;
    }
    state.counters["files_written"] = static_cast<double>(written);
    // Let go of the library before the Scratch destructor removes the folder it lives in.
    release_library_handle(h);
}

void NotesSyncOneChange(benchmark::State& state)
{
    Scratch s;
    LibraryHandle h = library_with_books(s.root / "lib", 2000, 20);
    fs::create_directories(s.root / "notes");
    must(write_notes_files(h.writer, s.root / "notes", NotesOptions {}));
    uint64_t written = 0;
    int n = 0;
    for (auto _ : state) {
        // The edit is setup and stays out of the timing.
        state.PauseTiming();
        // The rising number makes the text differ on each pass ("changed 1", "changed 2"); the
        // same text again would leave nothing new to sync.
        must(sql::execute(h.writer, "UPDATE annotations SET note = ?1 WHERE id = 1000", "changed " + std::to_string(++n)));
        state.ResumeTiming();
        auto counts = must(write_notes_files(h.writer, s.root / "notes", NotesOptions {}));
        written += counts.synced;
    }
    state.counters["files_written_per_run"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    release_library_handle(h);
}

// Merges one report for each of 100,000 books in a single call. The reports name the books by id 1
// to 100000, relying on the new library numbering its rows from 1.
void ApplyReadingUpdates(benchmark::State& state)
{
    Scratch s;
    LibraryHandle h = library_with_books(s.root / "lib", 100000, 0);
    ReadingSource source;
    source.origin = { ReadingOrigin::device, "kobo", "Kobo" };
    for (int64_t id = 1; id <= 100000; ++id)
        source.reports.push_back(ReadingUpdate { id, ReadingStatus::reading, 0.5, std::string("2024-05-02T10:00:00.000Z"), {}, {} });
    // A fixed moment, midnight UTC on 1 June 2024 (19875 days x 86400 = 1717200000 seconds), so
    // the outcome doesn't depend on the clock. It lies after the time in the reports.
    const uint64_t now = unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400);
    for (auto _ : state) {
        auto out = must(apply_reading_updates(h, { source }, now));
        state.counters["changed"] = static_cast<double>(out.changed.size());
    }
    release_library_handle(h);
}

void ImportDeviceAnnotations(benchmark::State& state)
{
    Scratch s;
    LibraryHandle h = library_with_books(s.root / "lib", 1000, 0);
    std::vector<ImportedAnnotation> items;
    // Spreads 20,000 highlights over 1,000 books, 20 for each, with a key of their own. Number
    // 1234 goes to book 235, "Chapter 4", with an empty note, as only multiples of 4 get one.
    for (int i = 0; i < 20000; ++i) {
        ImportedAnnotation a;
        a.book_id = 1 + i % 1000;
        a.text_excerpt = "A highlighted passage from the device, number " + std::to_string(i);
        a.note = i % 4 == 0 ? "a note" : "";
        a.chapter = "Chapter " + std::to_string(i % 30);
        a.external_key = "kobo-" + std::to_string(i);
        a.source = AnnotationSource::kobo;
        items.push_back(std::move(a));
    }
    for (auto _ : state) {
        ImportCounts counts;
        must(import_device_annotations(h, items, counts));
        state.counters["imported"] = static_cast<double>(counts.imported);
    }
    release_library_handle(h);
}

} // namespace

BENCHMARK(NotesSyncNothingChanged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(NotesSyncOneChange)->Unit(benchmark::kMillisecond)->Iterations(5);
// A single pass, because the merge changes the library: a second one would meet the same reports
// already applied and measure other work. The import below runs once for the same reason.
BENCHMARK(ApplyReadingUpdates)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ImportDeviceAnnotations)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
