#pragma once
// Seeded libraries for the benchmarks: n books made through the store's link
// writers (so triggers fill the search text, sort keys and match keys), with
// authors, tags and series by Zipf, several languages, 10% comics, trashed
// books, ISBNs some of them shared, likely duplicates, files with derived
// copies, reading states, annotations and activity, 200 manual and 30 smart
// collections.

#include "library/Library.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench::gen {

// Benchmarks stop on the first failed step.
void must(bool ok, const char* what);

template <class T>
T take(library::LibResult<T> r, const char* what)
{
    if (!r)
        throw std::runtime_error(std::string(what) + ": " + library::display_library_error(r.error()));
    return std::move(r).value();
}

void run(library::sql::Connection& c, const std::string& text);

// Fills a fresh library with n books; the same n always gives the same library.
void generate_library(library::LibraryHandle& h, int n);

// Opens the library in folder, generating n books into it unless it already
// holds a library (kept from an earlier run).
library::LibraryHandle open_generated_library(const std::filesystem::path& folder, int n);

// The folder a benchmark works in: the one the environment variable `keep`
// names (so a generated library survives between runs), else a new temporary
// folder named after `name`. The same for the whole run.
std::filesystem::path bench_folder(const char* keep, const char* name);

} // namespace bench::gen
