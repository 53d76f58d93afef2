/*
 * Fills a library database with made-up books, files, reading records and collections for
 * benchmarks, and reuses one that is already there. Opening creates the database when needed, then
 * generation writes the books first, because collections and pairs refer to their ids. Popular
 * authors, tags and series are drawn with Zipf weights, and small shares of books repeat a title,
 * number or hash. Only rows are written; no book files are created at the stored paths. Failed
 * statements throw through the small helpers.
 */
#include "bench/gen/LibraryGen.h"

#include "library/BookList.h"
#include "library/BookRows.h"
#include "library/Files.h"
#include "library/Names.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using namespace library;

namespace bench::gen {

namespace {

// Zipf-distributed picks among n items, item 0 the most frequent.
class Zipf {
public:
    // Item k gets the weight 1 / k^s, and the running sums are divided by the total. For n = 3 and
    // s = 1 the sums 1, 1.5 and 1.83 become about 0.55, 0.82 and 1. A draw of 0.6 then finds the
    // second entry, index 1. The last entry is exactly 1, so a draw from a non-empty table stays
    // inside it.
    Zipf(std::size_t n, double s)
    {
        cdf_.reserve(n);
        double sum = 0;
        for (std::size_t k = 1; k <= n; ++k)
            cdf_.push_back(sum += 1.0 / std::pow(static_cast<double>(k), s));
        for (double& v : cdf_)
            v /= sum;
    }
    std::size_t operator()(std::mt19937_64& rng) const
    {
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
    }

private:
    std::vector<double> cdf_;
};

} // namespace

void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

std::filesystem::path bench_folder(const char* keep, const char* name)
{
    // Set up once per process: the first call decides the folder, and later calls get the same one
    // whatever they pass. The variable named by keep gives a fixed folder; otherwise mkdtemp makes
    // a new one, rewriting the six X characters in place, which is why it needs a writable string.
    static std::filesystem::path root = [&] {
        if (const char* kept = std::getenv(keep))
            return std::filesystem::path(kept);
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        return std::filesystem::path(tmpl);
    }();
    return root;
}

void run(sql::Connection& c, const std::string& text)
{
    auto r = c.exec(text);
    if (!r)
        throw std::runtime_error(r.error().message + ": " + text.substr(0, 80));
}

void generate_library(LibraryHandle& h, int n)
{
    sql::Connection& c = h.writer;
    // The seed depends only on n, so runs of the same size repeat the same draws on the same
    // standard library. An added or removed draw shifts the values that come after it. The uids
    // come from random_hex, which is not given this generator.
    std::mt19937_64 rng(20240501 + n);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const Zipf authors(static_cast<std::size_t>(n / 5), 1.05), tags(600, 1.1), series(static_cast<std::size_t>(n / 20), 1.0);
    static const char* words[] = { "Night", "Garden", "River", "Winter", "Shadow", "Stadt", "Fleuve", "Montaña", "Река", "Ёлка", "Harbour",
        "Glass", "Empire", "Lantern", "Salt", "Ember", "Orchard", "Signal", "Tide", "Vellum" };
    static const char* first[] = { "Mila", "Ida", "Tomas", "Anna", "Jun", "Olek", "Sara", "Piet", "Lena", "Ravi" };
    static const char* last[] = { "Varga", "Brennan", "Okafor", "Lindqvist", "Moreau", "Ito", "Kowalski", "Haddad", "Petrova", "Quint" };
    static const char* languages[] = { "en", "en", "en", "en", "en", "de", "de", "fr", "ru", "ja" };
    // The number k keeps names distinct although first and last names repeat. 12 gives "Tomas
    // Brennan 12"; multiples of 7 put the last name first, so 21 gives "Okafor 21, Ida".
    auto person = [&](std::size_t k) {
        std::string name = std::string(first[k % 10]) + " " + last[(k / 10) % 10] + " " + std::to_string(k);
        return k % 7 == 0 ? std::string(last[(k / 10) % 10]) + " " + std::to_string(k) + ", " + first[k % 10] : name;
    };
    // A negative cache size is counted in KiB, so this asks for 256 MiB.
    run(c, "PRAGMA cache_size = -262144");
    run(c, "BEGIN");
    std::vector<std::pair<std::string, std::string>> titles; // for likely duplicates
    for (int i = 1; i <= n; ++i) {
        // Commits in batches of 5000 books. A new transaction is opened at once, and the last one
        // stays open until the COMMIT at the end.
        if (i % 5000 == 0)
            run(c, "COMMIT; BEGIN");
        BookMeta m;
        // The first ten books are never copies, so the pool holds entries by the time one is
        // picked. A copy takes the title and first author of an earlier book.
        if (i > 10 && chance(0.02)) {
            auto& [t, a] = titles[static_cast<std::size_t>(pick(0, static_cast<int>(titles.size()) - 1))];
            m.title = t;
            m.authors.push_back({ a, PersonRole::author, std::nullopt });
        } else {
            m.title = std::string(words[pick(0, 19)]) + " " + words[pick(0, 19)] + " " + std::to_string(i);
            // One author in 80% of cases, two in 15% (0.2 times 0.75) and three in the remaining
            // 5%.
            int people = chance(0.8) ? 1 : chance(0.75) ? 2 : 3;
            for (int p = 0; p < people; ++p)
                m.authors.push_back({ person(authors(rng)), PersonRole::author, std::nullopt });
        }
        if (chance(0.05))
            m.authors.push_back({ person(authors(rng)), PersonRole::translator, std::nullopt });
        if (chance(0.3))
            m.series.push_back({ "Series " + std::to_string(series(rng)), static_cast<double>(pick(1, 20)) });
        for (int t = pick(0, 4); t > 0; --t)
            m.tags.push_back("tag " + std::to_string(tags(rng)));
        if (i % 2 == 0)
            m.tags.push_back("Fiction");
        // std::unique drops only neighbouring repeats, so the list must be sorted first. The Zipf
        // draw repeats common tags often.
        std::sort(m.tags.begin(), m.tags.end());
        m.tags.erase(std::unique(m.tags.begin(), m.tags.end()), m.tags.end());
        if (chance(0.95))
            m.languages.push_back(languages[pick(0, 9)]);
        if (chance(0.8))
            m.identifiers.push_back({ "isbn", chance(0.015) && i > 100 ? "978" + std::to_string(pick(1, i - 1)) : "978" + std::to_string(i) });
        m.kind = chance(0.1) ? BookKind::comic : BookKind::book;
        if (chance(0.4))
            m.rating = static_cast<uint8_t>(pick(1, 10));
        m.favourite = chance(0.05);
        if (chance(0.7))
            m.description = "A story of " + m.title;
        m.publisher = chance(0.5) ? "Harbour Press" : "Glass House";
        if (titles.size() < 5000 && !m.authors.empty())
            titles.emplace_back(m.title, m.authors.front().name);

        // Spreads the dates over five years of twelve 30-day months and keeps the day at 28 or
        // less, so it exists in every month. For i = 1000 the result is 2022-10-21T16:00:00.000Z.
        const int day = i % 1800;
        char added[32];
        std::snprintf(added, sizeof added, "20%02d-%02d-%02dT%02d:00:00.000Z", 20 + day / 360, 1 + day % 360 / 30, 1 + day % 28, i % 24);
        std::optional<int64_t> rating;
        if (m.rating)
            rating = *m.rating;
        must(sql::execute(c,
                 "INSERT INTO books(uid, title, description, publisher, favourite, kind, rating, added_at, modified_at, match_key) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9)",
                 random_hex(16), m.title, m.description, m.publisher, m.favourite, std::string(m.kind == BookKind::comic ? "comic" : "book"),
                 rating, std::string(added), meta_match_key(m))
                 .ok(),
            "book");
        // Read before links and files are inserted, since those inserts change the last row id.
        const int64_t id = c.last_insert_rowid();
        take(write_book_links(c, id, m), "links");

        // Returns the new file's id, so that a derived file and the annotations can point to the
        // main one. The hash is passed in and made from a short text, not from file content.
        auto add_file = [&](const std::string& format, std::optional<int64_t> derived, const std::string& sha) {
            std::string path = "f/" + std::to_string(id) + "-" + std::to_string(pick(0, 1 << 30)) + "." + format;
            PathKeys k = stem_key_of_path(path);
            must(sql::execute(c,
                     "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at, derived_from, "
                     "origin_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, ?11)",
                     random_hex(16), id, format, path, k.path_key, k.stem_key, static_cast<int64_t>(pick(100000, 5000000)), sha,
                     std::string(added), derived, std::optional<std::string>("/home/reader/Downloads/" + std::to_string(id) + "." + format))
                     .ok(),
                "file");
            return c.last_insert_rowid();
        };
        // About one book in 200 takes the hash text of an earlier book, which gives two books the
        // same main file hash.
        const std::string sha = chance(0.005) && i > 1 ? sha256_hex("book " + std::to_string(pick(1, i - 1))) : sha256_hex("book " + std::to_string(i));
        const int64_t main = add_file(m.kind == BookKind::comic ? "cbz" : "epub", std::nullopt, sha);
        if (m.kind == BookKind::book && chance(0.2))
            add_file("kepub", main, sha256_hex("kepub " + std::to_string(i)));
        if (chance(0.05))
            add_file("pdf", std::nullopt, sha256_hex("pdf " + std::to_string(i)));
        if (chance(0.3)) {
            const char* status = chance(0.35) ? "reading" : chance(0.75) ? "finished" : "set_aside";
            must(sql::execute(c,
                     "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)", id,
                     std::string(status), std::uniform_real_distribution<double>(0, 1)(rng), std::string(added))
                     .ok(),
                "reading state");
            // The day is the first ten characters of the timestamp, such as 2022-10-21.
            must(sql::execute(c,
                     "INSERT OR IGNORE INTO reading_activity(day, book_id, kind, seconds, updated_at) VALUES (substr(?2, 1, 10), ?1, "
                     "'read', ?3, ?2)",
                     id, std::string(added), static_cast<int64_t>(pick(60, 7200)))
                     .ok(),
                "activity");
        }
        if (chance(0.05))
            for (int a = pick(1, 5); a > 0; --a)
                must(sql::execute(c,
                         "INSERT INTO annotations(book_id, file_id, text_excerpt, note, created_at, updated_at) VALUES (?1, ?2, ?3, '', ?4, ?4)",
                         id, main, std::string("a passage of ") + m.title, std::string(added))
                         .ok(),
                    "annotation");
        if (chance(0.03))
            must(sql::execute(c, "UPDATE books SET trashed_at = ?2 WHERE id = ?1", id, std::string(added)).ok(), "trash");
    }
    for (int k = 0; k < 200; ++k) {
        must(sql::execute(c, "INSERT INTO collections(uid, name, kind, book_kind, created_at) VALUES (?1, ?2, 'manual', ?3, 'now')",
                 random_hex(16), "Shelf " + std::to_string(k), std::string(k % 10 == 0 ? "comic" : "book"))
                 .ok(),
            "collection");
        const int64_t cid = c.last_insert_rowid();
        // Members are drawn from 1 to n, which relies on book ids starting at 1 in an empty
        // library. Repeated draws are ignored, so a shelf may end up with fewer books than were
        // drawn.
        for (int b = pick(20, 500); b > 0; --b)
            must(sql::execute(c, "INSERT OR IGNORE INTO collection_zerez(collection_id, book_id) VALUES (?1, ?2)", cid,
                     static_cast<int64_t>(pick(1, n)))
                     .ok(),
                "member");
    }
    for (int k = 0; k < 30; ++k) {
        BookQuery q;
        // Multiples of 10 are also multiples of 5, so the comic collections, k = 0, 10 and 20, all
        // get the tag filter of the first case.
        q.kind = k % 10 == 0 ? BookKind::comic : BookKind::book;
        switch (k % 5) {
        case 0:
            q.filters = { Filter::row(FilterKind::tag, 1 + k) };
            break;
        case 1:
            q.filters = { Filter::of_status(ReadingStatus::finished), Filter::rating_at_least(6) };
            break;
        case 2:
            q.filters = { Filter::any({ Filter::row(FilterKind::author, 1 + k), Filter::row(FilterKind::author, 2 + k) }) };
            break;
        case 3:
            q.filters = { Filter::not_(Filter::lacking(MissingField::series)), Filter::word(FilterKind::language, "de") };
            break;
        default:
            q.search = "garden";
            break;
        }
        must(sql::execute(c, "INSERT INTO collections(uid, name, kind, book_kind, query, created_at) VALUES (?1, ?2, 'smart', ?3, ?4, 'now')",
                 random_hex(16), "Smart " + std::to_string(k), std::string(kind_word(q.kind)), smart_query_to_json(q))
                 .ok(),
            "smart");
    }
    // Pairs are neighbours with the lower id first, and repeats are ignored. n must be at least 2,
    // or the range for the draw would be empty.
    for (int k = 0; k < 200; ++k) {
        int a = pick(1, n - 1);
        must(sql::execute(c, "INSERT OR IGNORE INTO not_duplicates(book_a, book_b, created_at) VALUES (?1, ?2, 'now')",
                 static_cast<int64_t>(a), static_cast<int64_t>(a + 1))
                 .ok(),
            "not duplicates");
    }
    run(c, "COMMIT");
    // Has to follow the COMMIT, because SQLite cannot checkpoint inside an open write transaction.
    // It moves the write-ahead log into the database and cuts the log to zero length.
    run(c, "PRAGMA wal_checkpoint(TRUNCATE)");
}

LibraryHandle open_generated_library(const fs::path& folder, int n)
{
    // Tested before opening, because opening creates the database and it would then always seem to
    // exist. A library found here is returned as it is, even if it was made with another n.
    const bool made = fs::exists(folder / ".zolvabooks" / "library.sqlite");
    fs::create_directories(folder / ".zolvabooks");
    auto h = take(open_library_db(folder, "bench", OpenMode::normal, std::nullopt), "create");
    if (made)
        return h;
    auto t0 = std::chrono::steady_clock::now();
    generate_library(h, n);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "generated %d books in %.1f s\n", n, secs);
    return h;
}

} // namespace bench::gen
