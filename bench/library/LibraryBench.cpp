// Library store timings on a generated library of 100,000 books: opening an
// up-to-date library (goal: under 100 ms), migrating from schema 1, backing
// up with VACUUM INTO, a batch edit of 10,000 books and the integrity check.

#include "library/Backup.h"
#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/Integrity.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/TextFunctions.h"
#include "textkey/Text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace library;

namespace {

// Two data sets are built on first use and kept for the run: a current library and a database
// stopped at schema 1, both filled by fill() with plain SQL. The open, backup, edit and integrity
// benchmarks share the current library, so what one writes the later ones see, and the order of
// registration matters. The migration instead works on a new copy of the schema 1 file in each
// iteration. Everything lies under bench_root(), which main() deletes at the end.
constexpr int BOOKS = 100000;
constexpr int EDITED = 10000;

// Nothing in these benchmarks catches the exception, so a failed step ends the run instead of
// giving a false timing.
void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

fs::path bench_root()
{
    static fs::path root = [] {
        // mkdtemp replaces the six X in the string itself, so it needs a writable buffer, and tmpl
        // holds the real name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "zblib-bench-XXXXXX").string();
        must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        return fs::path(tmpl);
    }();
    return root;
}

// Books with people, series, tags, identifiers and one file each. At schema 1
// only the columns of that schema are filled.
void fill(sql::Connection& c, int n, bool current)
{
    // A negative cache_size is in KiB, so this is 256 MiB. The transaction opened here is the one
    // the loop commits and reopens.
    must(c.exec("PRAGMA cache_size = -262144; BEGIN").ok(), "begin");
    const char* book_sql = current
        ? "INSERT INTO books(uid, title, publisher, added_at, modified_at, rating) VALUES (?1, ?2, ?3, ?4, ?4, ?5)"
        : "INSERT INTO books(uid, title, publisher, added_at, modified_at, rating) VALUES (?1, ?2, ?3, ?4, ?4, ?5)";
    // The statements are prepared once and reused for all rows. SQLite accepts new bindings only
    // after a reset, hence the reset before each bind.
    auto book = c.prepare(book_sql).value();
    // Authors, series and tags come round again, and OR IGNORE drops the repeats: books 1 and
    // 20001 both give author 2, and the second insert does nothing.
    auto author = c.prepare("INSERT OR IGNORE INTO authors(id, name, name_key) VALUES (?1, ?2, ?3)").value();
    auto link = c.prepare("INSERT INTO book_authors(book_id, author_id, role, position) VALUES (?1, ?2, 'author', 0)").value();
    auto series = c.prepare("INSERT OR IGNORE INTO series(id, name, name_key) VALUES (?1, ?2, ?3)").value();
    auto in_series = c.prepare("INSERT INTO book_series(book_id, series_id, idx, position) VALUES (?1, ?2, ?3, 0)").value();
    auto tag = c.prepare("INSERT OR IGNORE INTO tags(id, name, name_key) VALUES (?1, ?2, ?3)").value();
    auto tagged = c.prepare("INSERT INTO book_tags(book_id, tag_id) VALUES (?1, ?2)").value();
    auto ident = c.prepare("INSERT INTO identifiers(book_id, type, value) VALUES (?1, 'isbn', ?2)").value();
    auto file = c.prepare("INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
                          "VALUES (?1, ?2, 'epub', ?3, ?4, ?5, 1000, 1, ?6, '2024-05-01T09:30:00.000Z')").value();
    static const char* words[] = { "Night", "Garden", "Река", "Ørken", "Winter", "Stadt", "Fleuve", "Montaña", "Shadow", "Ёлка" };
    for (int i = 1; i <= n; ++i) {
        // Committing in batches keeps a single transaction from growing to the whole library. The
        // check comes before the insert, so the first batch holds books 1 to 1999 and book 2000
        // opens the next.
        if (i % 2000 == 0)
            must(c.exec("COMMIT; BEGIN").ok(), "commit");
        // Book 123 takes words 3 and 2 and becomes "Ørken Река 123". The number keeps titles
        // distinct where the words repeat.
        std::string title = std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i);
        // With 100,000 books each author gets 5, each series 20 and each tag 333 or 334.
        int a = 1 + i % 20000, s = 1 + i % 5000, t = 1 + i % 300;
        std::string an = "Author " + std::to_string(a), sn = "Series " + std::to_string(s), tn = "Tag " + std::to_string(t);
        book.reset();
        // Ratings run from 1 to 10: book 9 gets 10 and book 10 gets 1.
        book.bind_all("u" + std::to_string(i), title, std::string("Publisher"), std::string("2024-05-01T09:30:00.000Z"),
            static_cast<int64_t>(i % 10 + 1));
        must(book.run().ok(), "book");
        author.reset();
        author.bind_all(static_cast<int64_t>(a), an, textkey::name_key(an));
        must(author.run().ok(), "author");
        link.reset();
        // The link rows use i as the book's id, although the insert above does not set one. This
        // holds only if the books table starts empty and numbers its rows from 1.
        link.bind_all(static_cast<int64_t>(i), static_cast<int64_t>(a));
        must(link.run().ok(), "link");
        series.reset();
        series.bind_all(static_cast<int64_t>(s), sn, textkey::name_key(sn));
        must(series.run().ok(), "series");
        in_series.reset();
        in_series.bind_all(static_cast<int64_t>(i), static_cast<int64_t>(s), static_cast<double>(i % 7));
        must(in_series.run().ok(), "in series");
        tag.reset();
        tag.bind_all(static_cast<int64_t>(t), tn, textkey::name_key(tn));
        must(tag.run().ok(), "tag");
        tagged.reset();
        tagged.bind_all(static_cast<int64_t>(i), static_cast<int64_t>(t));
        must(tagged.run().ok(), "tagged");
        ident.reset();
        ident.bind_all(static_cast<int64_t>(i), "978" + std::to_string(1000000 + i));
        must(ident.run().ok(), "identifier");
        // No such file is written to disk. The path text is hashed in place of file contents,
        // which gives each row its own sha256.
        std::string path = an + "/" + title + ".epub";
        file.reset();
        file.bind_all("f" + std::to_string(i), static_cast<int64_t>(i), path, path_key_of(path), stem_key_of_path(path).stem_key,
            sha256_hex(path));
        must(file.run().ok(), "file");
    }
    must(c.exec("COMMIT").ok(), "commit");
}

// A current library of BOOKS books, made once per run.
const fs::path& current_library()
{
    static fs::path folder = [] {
        fs::path f = bench_root() / "current";
        fs::create_directories(f / ".zolvabooks");
        auto h = open_library_db(f, "bench", OpenMode::normal, std::nullopt);
        must(h.ok(), "create");
        fill(h->writer, BOOKS, true);
        // Moves the write-ahead log into the database file and cuts it to zero length, so the
        // first timed open does not start with the log of the whole fill.
        must(h->writer.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok(), "checkpoint");
        // Puts an empty file in place. If it cannot be created, the setup goes on without it.
        std::FILE* snap = std::fopen((f / ".zolvabooks" / "metadata.json.gz").c_str(), "w");
        if (snap)
            std::fclose(snap);
        return f;
    }();
    return folder;
}

// A library database at schema 1 with BOOKS books.
const fs::path& v1_database()
{
    static fs::path db = [] {
        fs::path d = bench_root() / "v1.sqlite";
        auto c = sql::Connection::open(d.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
        must(configure_writer_connection(c).ok(), "configure");
        // Running just the first step from version 0 leaves the database at schema 1.
        must(run_migrations(c, 0, migration_steps().subspan(0, 1)).ok(), "step 1");
        fill(c, BOOKS, false);
        // The migration benchmark copies this one file, so rows still in a separate write-ahead
        // log would be missing from the copy.
        must(c.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok(), "checkpoint");
        return d;
    }();
    return db;
}

void BM_OpenCurrentLibrary(benchmark::State& state)
{
    // Fetched before the loop, so building the library is not timed even when this benchmark is
    // the first to need it.
    const fs::path& folder = current_library();
    for (auto _ : state) {
        auto h = open_library_db(folder, "bench", OpenMode::normal, std::nullopt);
        must(h.ok(), "open");
        // Stops the clock so that closing the library does not count as opening it.
        state.PauseTiming();
        release_library_handle(*h);
        state.ResumeTiming();
    }
}

void BM_MigrateSchema1To26(benchmark::State& state)
{
    const fs::path& source = v1_database();
    for (auto _ : state) {
        state.PauseTiming();
        fs::path copy = bench_root() / "migrate.sqlite";
        // copy_file fails when the target exists, so the database migrated in the iteration before
        // must go first.
        fs::remove(copy);
        fs::copy_file(source, copy);
        auto c = sql::Connection::open(copy.string(), SQLITE_OPEN_READWRITE).value();
        must(configure_writer_connection(c).ok(), "configure");
        state.ResumeTiming();
        // Starts from version 1 with the full list of steps, matching what v1_database() left.
        auto r = run_migrations(c, 1, migration_steps());
        if (!r)
            throw std::runtime_error(display_library_error(r.error()));
    }
}

void BM_BackupVacuumInto(benchmark::State& state)
{
    auto h = open_library_db(current_library(), "bench", OpenMode::normal, std::nullopt);
    must(h.ok(), "open");
    int n = 0;
    for (auto _ : state) {
        // The counter gives each backup a new name, manual-0, manual-1 and so on, because VACUUM
        // INTO refuses a target that already has content.
        auto r = write_backup(h->writer, bench_root() / "backups", "manual-" + std::to_string(n++) + ".sqlite");
        if (!r)
            throw std::runtime_error(display_library_error(r.error()));
    }
}

void BM_BatchEdit10000(benchmark::State& state)
{
    auto h = open_library_db(current_library(), "bench", OpenMode::normal, std::nullopt);
    must(h.ok(), "open");
    // Written to the shared library and not set back, so benchmarks that run later see it too.
    must(h->writer.exec("UPDATE settings SET value = '0' WHERE key = 'keep_in_order'").ok(), "keep off");
    std::vector<int64_t> ids;
    // The step is 100000 / 10000 = 10, giving ids 10, 20 and so on up to 100000, spread over the
    // whole table instead of packed into its first pages.
    for (int i = 1; i <= EDITED; ++i)
        ids.push_back(i * (BOOKS / EDITED));
    int round = 0;
    for (auto _ : state) {
        BookEdit e;
        // A tag the books do not have yet in each round, since the check below expects every id to
        // be reported as changed.
        e.tags_add = { "batch " + std::to_string(round++) };
        auto r = apply_book_edit_now(*h, ids, e);
        must(r.ok() && r->changed.size() == ids.size(), "edit");
    }
}

// By default benchmarks run in the order they are registered, so this one checks the library after
// the batch edits have added their tags.
void BM_IntegrityCheck(benchmark::State& state)
{
    auto h = open_library_db(current_library(), "bench", OpenMode::normal, std::nullopt);
    must(h.ok(), "open");
    for (auto _ : state) {
        auto r = check_library_integrity(*h, false);
        must(r.ok() && r->index_ok, "check");
    }
}

} // namespace

// The iteration counts are fixed because the steps are slow. Left to itself, the benchmark library
// would pick the count by repeated trial runs.
BENCHMARK(BM_OpenCurrentLibrary)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MigrateSchema1To26)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BackupVacuumInto)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchEdit10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IntegrityCheck)->Unit(benchmark::kMillisecond)->Iterations(2);

// Written out instead of BENCHMARK_MAIN so that the folder can be removed after the last
// benchmark. The error code overload lets a failed removal pass without an exception.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
