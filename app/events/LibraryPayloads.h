#pragma once
// Payload records of the open library and of the long library jobs. The
// subsystems that run the jobs fill them; these are only what crosses to the
// front end. Time texts are the library's 24-character UTC text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/events/Enums.h"
#include "app/events/SharedRecords.h"
#include "app/ipc/IpcError.h"

namespace app::events {

enum class LibraryPhase : std::uint8_t { Opening, Open, Locked, Missing, NeedsSetup, Failed };

// The open library's status, held by LibraryState under its lock. A library
// is open exactly when `path` is set.
struct LibraryStatus {
    LibraryPhase phase = LibraryPhase::Opening;
    std::optional<std::string> path;
    bool isDefault = false;
    bool canCreate = false;
    std::optional<bool> isCalibre;
    bool hasFallbackNames = false;
    std::optional<std::int64_t> schemaVersion;
    std::optional<std::int64_t> bookCount;
    std::optional<ReadOnlyReason> readOnly; // absent while writable
    std::optional<LockHolder> lockHolder;
    std::optional<bool> keepInOrder;
    std::optional<bool> shareTextWithAssistants;
    std::optional<std::int64_t> pendingRenames;
    std::optional<ipc::IpcError> error;
    std::optional<std::string> uid;

    bool operator==(const LibraryStatus&) const = default;
};

struct LibraryInvalidated {
    std::uint64_t generation = 0;
};

struct ImportProgress {
    JobState state = JobState::Idle;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint32_t imported = 0;
    std::uint32_t duplicates = 0;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    std::uint32_t warnings = 0;
    std::uint32_t probableDuplicates = 0;
    std::uint32_t pickedUp = 0;
    std::optional<std::string> settling;
    std::uint32_t waiting = 0;
    std::uint32_t waitingDropped = 0;
    std::optional<ipc::IpcError> waitingError;
    std::optional<ReaderImportReport> from;
};

enum class BookChangeKind : std::uint8_t { Added, Updated, Trashed, Restored, Removed };

struct BookChange {
    std::int64_t id = 0;
    std::int64_t revision = 0;
    BookChangeKind kind = BookChangeKind::Updated;
};

struct ZerezChanged {
    std::uint64_t seq = 0;
    std::vector<BookChange> changes; // in the order of the batch
};

// Custom title bar state; no button is held as empty and written as null.
struct CaptionState {
    std::optional<CaptionButton> hover;
    std::optional<CaptionButton> pressed;
    bool maximized = false;
    bool active = false;

    bool operator==(const CaptionState&) const = default;
};

enum class MovePhase : std::uint8_t { Idle, Running, Moved, Removed, Cancelled, Failed };
enum class MoveStep : std::uint8_t { Copy, Verify, Switch, Remove };

struct MoveStatus {
    MovePhase phase = MovePhase::Idle;
    std::optional<MoveStep> step;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::optional<ipc::IpcError> error;
    std::vector<std::string> paths;
    std::uint64_t pathsCount = 0;
};

enum class AdoptPhase : std::uint8_t { Idle, Running, Done, Cancelled, Failed };
enum class AdoptStep : std::uint8_t { Scan, Index, Open };

struct AdoptStatus {
    AdoptPhase phase = AdoptPhase::Idle;
    std::optional<AdoptStep> step;
    std::optional<std::string> path;
    std::optional<bool> keepInOrder;
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::optional<ipc::IpcError> error;
};

struct CalibreMigrationProgress {
    JobState state = JobState::Idle;
    std::optional<std::string> source;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint32_t imported = 0;
    std::uint32_t importedComics = 0;
    std::uint32_t duplicates = 0;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    std::uint32_t warnings = 0;
    std::uint32_t probableDuplicates = 0;
};

enum class ConvertItemState : std::uint8_t { Waiting, Converting, Done, Cancelled, Failed };

struct ConvertItem {
    std::uint64_t id = 0;
    std::int64_t book = 0;
    std::string title;
    ConvertTarget target = ConvertTarget::Epub;
    ConvertItemState state = ConvertItemState::Waiting;
    std::uint32_t unconverted = 0;
};

// The conversion queue's status; never null.
struct ConvertStatus {
    std::vector<ConvertItem> items;
    std::uint32_t total = 0;
    std::uint32_t settled = 0;
    std::uint32_t converted = 0;
    std::uint32_t partial = 0;
    std::optional<std::string> endedAt;
    std::optional<ConvertTarget> target;
    bool running = false;
    std::vector<ConvertFailure> failed;
};

// How many queue items a status carries, and how many settled ones it shows
// before the first unsettled one.
inline constexpr std::size_t kConvertStatusItems = 100;
inline constexpr std::size_t kConvertSettledShown = 5;

struct ItemWindow {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The items a status shows: all of them up to the limit, else a window of
// the limit that starts a few settled items before the first unsettled one,
// or the last items when all have settled.
ItemWindow convert_status_window(const std::vector<ConvertItem>& items);
// The target all shown items share (ignoring cancelled ones unless every
// item is cancelled); none when there are no items or the targets differ.
std::optional<ConvertTarget> convert_status_target(const std::vector<ConvertItem>& items);

enum class ExportState : std::uint8_t { Running, Done, Cancelled, Stopped };

struct ExportStatus {
    ExportState state = ExportState::Running;
    std::uint32_t total = 0;
    std::uint32_t settled = 0;
    std::uint32_t written = 0;
    std::uint32_t toConvert = 0;
    std::uint32_t converted = 0;
    std::uint32_t numbered = 0;
    std::string folder;
    std::vector<ExportFailure> failed;
    std::uint32_t failedCount = 0;
    std::optional<std::string> stopCode;
    std::optional<std::string> endedAt;
};

enum class EmbedPhase : std::uint8_t { Running, Done, Cancelled };

struct EmbedMetaStatus {
    EmbedPhase phase = EmbedPhase::Running;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint32_t updatedFiles = 0;
    std::uint32_t updatedZerez = 0;
    std::uint32_t skippedDrm = 0;
    std::uint32_t skippedUnsupported = 0;
    std::uint32_t skippedMissing = 0;
    std::uint32_t skippedTooLarge = 0;
    std::uint32_t failed = 0;
    std::optional<std::string> endedAt;
};

enum class ComicOptimizeState : std::uint8_t { Scanning, Running, Done, Cancelled, Failed };
enum class ComicPreset : std::uint8_t {
    KindlePaperwhite,
    KindleScribe,
    KindleColorsoft,
    KoboLibra,
    KoboLibraColour,
    KoboSage,
    PocketBookEra,
};

struct ComicOptimizeStatus {
    ComicOptimizeState state = ComicOptimizeState::Scanning;
    std::string title;
    std::string fileName;
    std::string outputPath;
    ComicPreset preset = ComicPreset::KindlePaperwhite;
    std::uint64_t sourceFiles = 0;
    std::uint64_t currentSource = 0;
    std::uint64_t donePages = 0;
    std::uint64_t totalPages = 0;
    std::uint64_t outputPages = 0;
    std::uint64_t spreadsSplit = 0;
    std::uint64_t outputBytes = 0;
    bool addedToLibrary = false; // written only once true
    std::optional<std::string> errorCode;
    std::optional<std::string> endedAt;
};

std::string_view text_of(LibraryPhase v);
std::string_view text_of(BookChangeKind v);
std::string_view text_of(MovePhase v);
std::string_view text_of(MoveStep v);
std::string_view text_of(AdoptPhase v);
std::string_view text_of(AdoptStep v);
std::string_view text_of(ConvertItemState v);
std::string_view text_of(ExportState v);
std::string_view text_of(EmbedPhase v);
std::string_view text_of(ComicOptimizeState v);
std::string_view text_of(ComicPreset v);

template <JsonObject J>
void write(J& o, const LibraryStatus& r);
template <JsonObject J>
void write(J& o, const LibraryInvalidated& r);
template <JsonObject J>
void write(J& o, const ImportProgress& r);
template <JsonObject J>
void write(J& o, const BookChange& r);
template <JsonObject J>
void write(J& o, const ZerezChanged& r);
template <JsonObject J>
void write(J& o, const CaptionState& r);
template <JsonObject J>
void write(J& o, const MoveStatus& r);
template <JsonObject J>
void write(J& o, const AdoptStatus& r);
template <JsonObject J>
void write(J& o, const CalibreMigrationProgress& r);
template <JsonObject J>
void write(J& o, const ConvertItem& r);
template <JsonObject J>
void write(J& o, const ConvertStatus& r);
template <JsonObject J>
void write(J& o, const ExportStatus& r);
template <JsonObject J>
void write(J& o, const EmbedMetaStatus& r);
template <JsonObject J>
void write(J& o, const ComicOptimizeStatus& r);

} // namespace app::events
