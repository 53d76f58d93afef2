#pragma once
// A small library of books with metadata, files and reading states for the
// query, collection and name tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fixture.h"
#include "library/Book.h"
#include "library/Query.h"

namespace library::test {

struct Shelf {
    TempDir dir;
    LibraryHandle h;

    Shelf();
    sql::Connection& c() { return h.writer; }
    SchemaConn sc() { return schema_conn(h, h.writer); }

    // A live book through the store's own link writers, so triggers fill the
    // search text, sort keys and match key as they do for imported books.
    int64_t add(BookMeta meta, const std::string& added_at = "2024-05-01T09:30:00.000Z");
    int64_t add(const std::string& title, std::vector<std::string> authors = {}, std::vector<std::string> tags = {});
    int64_t file(int64_t book, const std::string& format, const std::string& sha = "", bool missing = false,
        std::optional<int64_t> derived_from = std::nullopt, std::optional<std::string> origin = std::nullopt);
    void exec(const std::string& sql);
    std::string q(const std::string& sql);
    void trash(int64_t book, const std::string& at = "2024-06-01T00:00:00.000Z");
    void status(int64_t book, const std::string& word, const std::string& opened = "2024-05-02T00:00:00.000Z");
    int64_t collection(const std::string& name, const std::optional<std::string>& smart_query = std::nullopt,
        const std::string& book_kind = "book");
    void member(int64_t collection, int64_t book);
    int64_t revision(int64_t book);
    int64_t id_of(const std::string& table, const std::string& name);
};

BookMeta meta_of(const std::string& title, std::vector<std::string> authors = {}, std::vector<std::string> tags = {});

} // namespace library::test
