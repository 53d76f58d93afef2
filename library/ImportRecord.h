#pragma once
// What a per-file import worker answers for one item, and the recording of a
// batch of answers: new books with their files, duplicates by content, and the
// final state of every item, one transaction per batch.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/ImportJobs.h"
#include "library/ImportRun.h"
#include "library/Insert.h"
#include "library/Library.h"

namespace library {

// Where an item's bytes are and what they are.
struct StagedFile {
    std::string sha256;
    std::string format; // "epub", "fb2.zip", "cbz" ...
    std::string origin; // the item's own path text
    std::optional<std::filesystem::path> staged;
    std::optional<std::string> in_library; // "/"-separated, relative to the library folder
    uint64_t size = 0;
    bool keep_staged = false; // a substituted local file, never deleted here
    bool copied = false;      // the worker's copy of an outside file
};

struct AppliedHint {
    std::string addon;
    std::vector<std::string> fields;
};

struct SideCover {
    std::string key; // SHA-256 of the bytes
    std::vector<uint8_t> bytes;
    std::string extension; // "jpg", "png" or "webp"
};

struct ReadyImport {
    std::optional<uint64_t> page_count;
    BookMeta book;
    std::vector<FieldSource> field_sources;
    StagedFile file;
    std::optional<AppliedHint> hint;
    std::optional<SideCover> side_cover;
    std::optional<std::filesystem::path> side_files_of;
    bool sync_writes = true;
    bool drm = false;
    bool has_cover = false;
    std::optional<bool> pdf_reflowable;
    std::optional<bool> comic_rtl;
    std::optional<ImportOutcome> warning;
};

struct WorkerAnswer {
    enum Kind : uint8_t { ready, known, skipped, failed } kind = failed;
    std::unique_ptr<ReadyImport> file;                   // ready
    std::string sha256;                                  // known
    std::optional<std::filesystem::path> side_files_of;  // known
    ImportOutcome code = ImportOutcome::internal;        // skipped, failed
};

WorkerAnswer answer_ready(std::unique_ptr<ReadyImport> r);
WorkerAnswer answer_known(std::string sha256, std::optional<std::filesystem::path> side_files_of);
WorkerAnswer answer_skipped(ImportOutcome code);
WorkerAnswer answer_failed(ImportOutcome code);

// The runner's envelope of an answer, and the answer inside one.
ImportFileResult to_file_result(WorkerAnswer answer);
WorkerAnswer* answer_of(const ImportFileResult& r);

// Records one batch. Items whose batch cannot be recorded for lack of disk
// space or write access stay pending: the answer is then that error and nothing
// of the batch is left behind, so the job can be resumed later. A worker
// answers library_error only for a read-only library disk.
[[nodiscard]] LibResult<std::vector<ItemOutcome>> record_import_batch(LibraryHandle& h, ImportBatch& batch);

[[nodiscard]] LibResult<std::optional<int64_t>> find_probable_duplicate(sql::Connection& c, std::optional<BookKind> kind,
    const std::vector<std::string>& isbns, const std::optional<std::string>& match_key);
[[nodiscard]] LibResult<std::optional<int64_t>> book_by_sha256(sql::Connection& c, const std::string& sha256);

// Files a batch moved into the library folder while its transaction was open
// are listed here first; a process that died before COMMIT left them with no
// row, and the next batch takes them out again.
inline constexpr std::string_view IMPORT_PLACING_LIST = "import-placing.txt";
void recover_import_placing(LibraryHandle& h);

} // namespace library
