#pragma once
// The step that makes a freshly opened library the current one. The library
// state and the database sit in other folders; they reach this step through
// the two small interfaces below, which the library-open code implements.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace app::settings {

class OpenedLibrary {
public:
    virtual ~OpenedLibrary() = default;
    virtual bool read_only() const = 0;
    // Brings the stored sort keys in line; the error as the library words it.
    virtual platform::Result<void, std::string> rebuild_sort_keys(std::string_view sort_language) = 0;
    // On one pooled connection: BEGIN DEFERRED; probe the schema features when
    // the shared handle has none yet (the first kept result stays); SELECT
    // coalesce(max(id), 0) FROM books; COMMIT. ROLLBACK when still inside a
    // transaction and return the connection on every path.
    virtual platform::Result<std::int64_t, std::string> highest_book_id() = 0;
};

class LibraryStateAccess {
public:
    virtual ~LibraryStateAccess() = default;
    virtual void cover_cache_reset() = 0;
    // A copy taken under the sort-language lock.
    virtual std::string sort_language() = 0;
    virtual void raise_generation() = 0;
    virtual void store_added_watermark(std::int64_t id) = 0;
    // Under the open-library lock: the opened library's shared handle replaces
    // the previous one.
    virtual void publish(OpenedLibrary& library) = 0;
};

// Cannot fail: a failed sort-key rebuild is one line on err, a failed id read
// leaves the watermark at 0.
void prepare_opened_library(LibraryStateAccess& state, OpenedLibrary& library, std::FILE* err = stderr);

} // namespace app::settings
