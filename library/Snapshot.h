#pragma once
// The metadata snapshot ("metadata.json.gz") is written and restored by the
// export code; the library store reaches it through this small interface,
// which the application installs at start-up.

#include <functional>
#include <optional>
#include <vector>

#include "library/Error.h"
#include "library/FolderScan.h"

namespace library {

struct LibraryHandle;

struct RestoreSummary {
    uint64_t books = 0;
    uint64_t files = 0;
};

struct BookFileRead {
    std::string rel_path;
    int64_t mtime_ms = 0;
    ScannedFileRead read;
};

struct SnapshotService {
    std::function<LibResult<void>(LibraryHandle&)> save;
    // The snapshot document is opaque here; the export code parses it.
    std::function<LibResult<RestoreSummary>(LibraryHandle&, const std::vector<BookFileRead>&, const std::optional<std::string>&)> restore;
};

void set_snapshot_service(SnapshotService service);
// Fails with internal when no writer is installed, so nothing reports a
// snapshot as written that was not.
[[nodiscard]] LibResult<void> save_metadata_snapshot(LibraryHandle& h);
[[nodiscard]] LibResult<RestoreSummary> restore_metadata_snapshot(LibraryHandle& h, const std::vector<BookFileRead>& reads,
    const std::optional<std::string>& snapshot);

} // namespace library
