/*
 * Turns the library and job records into JSON objects, and works out which part of the conversion
 * queue a status shows. Each write copies one record field by field, under keys the front end
 * reads, so renaming a key changes what it receives. Enumerations go through text_of, which looks
 * the value up in the tables below. The two convert_status functions stand apart from the writers:
 * they only read a list of queue items and return a window or a target for whoever builds a
 * ConvertStatus.
 */
#include "app/events/LibraryPayloads.h"

#include <algorithm>

namespace app::events {

namespace {

// Each table lists its texts in the order of the enumerators, and the first text also stands for
// any value out of range. The size in the type stops an extra text at compile time, but a list
// that is too short would compile and leave empty texts at its end, so change size, texts and
// enumerators together.
constexpr std::array<std::string_view, 6> kLibraryPhase { "opening", "open", "locked", "missing", "needs_setup", "failed" };
constexpr std::array<std::string_view, 5> kChange { "added", "updated", "trashed", "restored", "removed" };
constexpr std::array<std::string_view, 6> kMovePhase { "idle", "running", "moved", "removed", "cancelled", "failed" };
constexpr std::array<std::string_view, 4> kMoveStep { "copy", "verify", "switch", "remove" };
constexpr std::array<std::string_view, 5> kAdoptPhase { "idle", "running", "done", "cancelled", "failed" };
constexpr std::array<std::string_view, 3> kAdoptStep { "scan", "index", "open" };
constexpr std::array<std::string_view, 5> kItemState { "waiting", "converting", "done", "cancelled", "failed" };
constexpr std::array<std::string_view, 4> kExport { "running", "done", "cancelled", "stopped" };
constexpr std::array<std::string_view, 3> kEmbed { "running", "done", "cancelled" };
constexpr std::array<std::string_view, 5> kComic { "scanning", "running", "done", "cancelled", "failed" };
constexpr std::array<std::string_view, 7> kPreset {
    "kindle_paperwhite", "kindle_scribe", "kindle_colorsoft", "kobo_libra", "kobo_libra_colour", "kobo_sage",
    "pocket_book_era"
};

// Done, cancelled and failed all count as settled. A new state of ConvertItemState counts as
// settled too unless it is added here.
bool unsettled(const ConvertItem& item)
{
    return item.state == ConvertItemState::Waiting || item.state == ConvertItemState::Converting;
}

} // namespace

std::string_view text_of(LibraryPhase v) { return text_in(kLibraryPhase, v); }
std::string_view text_of(BookChangeKind v) { return text_in(kChange, v); }
std::string_view text_of(MovePhase v) { return text_in(kMovePhase, v); }
std::string_view text_of(MoveStep v) { return text_in(kMoveStep, v); }
std::string_view text_of(AdoptPhase v) { return text_in(kAdoptPhase, v); }
std::string_view text_of(AdoptStep v) { return text_in(kAdoptStep, v); }
std::string_view text_of(ConvertItemState v) { return text_in(kItemState, v); }
std::string_view text_of(ExportState v) { return text_in(kExport, v); }
std::string_view text_of(EmbedPhase v) { return text_in(kEmbed, v); }
std::string_view text_of(ComicOptimizeState v) { return text_in(kComic, v); }
std::string_view text_of(ComicPreset v) { return text_in(kPreset, v); }

ItemWindow convert_status_window(const std::vector<ConvertItem>& items)
{
    const std::size_t n = items.size();
    // Besides returning short queues whole, this keeps n - kConvertStatusItems below from wrapping
    // around, as the sizes are unsigned.
    if (n <= kConvertStatusItems)
        return { 0, n };
    // When every item has settled, find_if returns end() and f becomes n, which pushes the window
    // to the end of the queue.
    auto it = std::find_if(items.begin(), items.end(), unsettled);
    const auto f = static_cast<std::size_t>(it - items.begin());
    // The comparison guards the unsigned subtraction: with the first unsettled item at index 3,
    // lead is 0 rather than a huge number.
    const std::size_t lead = f > kConvertSettledShown ? f - kConvertSettledShown : 0;
    // The smaller start keeps the window full and inside the list. With 250 items and the first
    // unsettled one at 120, lead is 115 and the window covers 115 to 214; with it at 200, lead is
    // 195 but the start is held at 150, so the last 100 items show.
    return { std::min(n - kConvertStatusItems, lead), kConvertStatusItems };
}

std::optional<ConvertTarget> convert_status_target(const std::vector<ConvertItem>& items)
{
    if (items.empty())
        return std::nullopt;
    // Decided before the loop because it changes what the loop skips: when all items are
    // cancelled, skipping them would leave no target at all.
    const bool all_cancelled = std::all_of(
        items.begin(), items.end(), [](const ConvertItem& i) { return i.state == ConvertItemState::Cancelled; });
    std::optional<ConvertTarget> shared;
    for (const auto& item : items) {
        if (!all_cancelled && item.state == ConvertItemState::Cancelled)
            continue;
        // The first item that counts sets the target and one that differs ends the search. A
        // finished EPUB item beside a cancelled AZW3 one gives EPUB; if both were cancelled, both
        // would count and the result would be none.
        if (shared && *shared != item.target)
            return std::nullopt;
        shared = item.target;
    }
    return shared;
}

template <JsonObject J>
void write(J& o, const LibraryStatus& r)
{
    put_enum(o, "phase", r.phase);
    put_opt_text(o, "path", r.path);
    put_bool(o, "isDefault", r.isDefault);
    put_bool(o, "canCreate", r.canCreate);
    put_opt_bool(o, "isCalibre", r.isCalibre);
    put_bool(o, "hasFallbackNames", r.hasFallbackNames);
    put_opt_int(o, "schemaVersion", r.schemaVersion);
    put_opt_int(o, "bookCount", r.bookCount);
    // put_opt_enum leaves the key out when the value is empty, so a reader has to take a missing
    // readOnly as writable.
    put_opt_enum(o, "readOnly", r.readOnly);
    put_opt_record(o, "lockHolder", r.lockHolder);
    put_opt_bool(o, "keepInOrder", r.keepInOrder);
    put_opt_bool(o, "shareTextWithAssistants", r.shareTextWithAssistants);
    put_opt_int(o, "pendingRenames", r.pendingRenames);
    put_opt_record(o, "error", r.error);
    put_opt_text(o, "uid", r.uid);
}

template <JsonObject J>
void write(J& o, const LibraryInvalidated& r)
{
    put_int(o, "generation", r.generation);
}

template <JsonObject J>
void write(J& o, const ImportProgress& r)
{
    put_enum(o, "state", r.state);
    put_int(o, "total", r.total);
    put_int(o, "done", r.done);
    put_int(o, "imported", r.imported);
    put_int(o, "duplicates", r.duplicates);
    put_int(o, "skipped", r.skipped);
    put_int(o, "failed", r.failed);
    put_int(o, "warnings", r.warnings);
    put_int(o, "probableDuplicates", r.probableDuplicates);
    put_int(o, "pickedUp", r.pickedUp);
    put_opt_text(o, "settling", r.settling);
    put_int(o, "waiting", r.waiting);
    put_int(o, "waitingDropped", r.waitingDropped);
    put_opt_record(o, "waitingError", r.waitingError);
    put_opt_record(o, "from", r.from);
}

template <JsonObject J>
void write(J& o, const BookChange& r)
{
    put_int(o, "id", r.id);
    put_int(o, "revision", r.revision);
    put_enum(o, "kind", r.kind);
}

template <JsonObject J>
void write(J& o, const ZerezChanged& r)
{
    put_int(o, "seq", r.seq);
    put_records(o, "changes", r.changes);
}

template <JsonObject J>
void write(J& o, const CaptionState& r)
{
    // Unlike the optional enumerations elsewhere in this file, these two keys are always present,
    // so a button that is no longer hovered or pressed arrives as an explicit null.
    put_nullable_enum(o, "hover", r.hover);
    put_nullable_enum(o, "pressed", r.pressed);
    put_bool(o, "maximized", r.maximized);
    put_bool(o, "active", r.active);
}

template <JsonObject J>
void write(J& o, const MoveStatus& r)
{
    put_enum(o, "phase", r.phase);
    // Left out when no step is set, as in a fresh idle status.
    put_opt_enum(o, "step", r.step);
    put_opt_text(o, "from", r.from);
    put_opt_text(o, "to", r.to);
    put_int(o, "filesDone", r.filesDone);
    put_int(o, "filesTotal", r.filesTotal);
    put_int(o, "bytesDone", r.bytesDone);
    put_int(o, "bytesTotal", r.bytesTotal);
    put_opt_record(o, "error", r.error);
    put_texts(o, "paths", r.paths);
    // Written from its own field, not from the size of paths, so whoever fills the status must
    // keep the two in step.
    put_int(o, "pathsCount", r.pathsCount);
}

template <JsonObject J>
void write(J& o, const AdoptStatus& r)
{
    put_enum(o, "phase", r.phase);
    put_opt_enum(o, "step", r.step);
    put_opt_text(o, "path", r.path);
    put_opt_bool(o, "keepInOrder", r.keepInOrder);
    put_int(o, "filesDone", r.filesDone);
    put_int(o, "filesTotal", r.filesTotal);
    put_opt_record(o, "error", r.error);
}

template <JsonObject J>
void write(J& o, const CalibreMigrationProgress& r)
{
    put_enum(o, "state", r.state);
    put_opt_text(o, "source", r.source);
    put_int(o, "total", r.total);
    put_int(o, "done", r.done);
    put_int(o, "imported", r.imported);
    put_int(o, "importedComics", r.importedComics);
    put_int(o, "duplicates", r.duplicates);
    put_int(o, "skipped", r.skipped);
    put_int(o, "failed", r.failed);
    put_int(o, "warnings", r.warnings);
    put_int(o, "probableDuplicates", r.probableDuplicates);
}

template <JsonObject J>
void write(J& o, const ConvertItem& r)
{
    put_int(o, "id", r.id);
    put_int(o, "book", r.book);
    put_text(o, "title", r.title);
    put_enum(o, "target", r.target);
    put_enum(o, "state", r.state);
    put_int(o, "unconverted", r.unconverted);
}

template <JsonObject J>
void write(J& o, const ConvertStatus& r)
{
    put_records(o, "items", r.items);
    // The counts come from their own fields because items may be only a window of the queue: with
    // 250 items queued, total can say 250 while items carries 100.
    put_int(o, "total", r.total);
    put_int(o, "settled", r.settled);
    put_int(o, "converted", r.converted);
    put_int(o, "partial", r.partial);
    put_opt_text(o, "endedAt", r.endedAt);
    // With no common target the key is left out, not written as null.
    put_opt_enum(o, "target", r.target);
    put_bool(o, "running", r.running);
    put_records(o, "failed", r.failed);
}

template <JsonObject J>
void write(J& o, const ExportStatus& r)
{
    put_enum(o, "state", r.state);
    put_int(o, "total", r.total);
    put_int(o, "settled", r.settled);
    put_int(o, "written", r.written);
    put_int(o, "toConvert", r.toConvert);
    put_int(o, "converted", r.converted);
    put_int(o, "numbered", r.numbered);
    put_text(o, "folder", r.folder);
    put_records(o, "failed", r.failed);
    put_int(o, "failedCount", r.failedCount);
    put_opt_text(o, "stopCode", r.stopCode);
    put_opt_text(o, "endedAt", r.endedAt);
}

template <JsonObject J>
void write(J& o, const EmbedMetaStatus& r)
{
    put_enum(o, "phase", r.phase);
    put_int(o, "total", r.total);
    put_int(o, "done", r.done);
    put_int(o, "updatedFiles", r.updatedFiles);
    put_int(o, "updatedZerez", r.updatedZerez);
    put_int(o, "skippedDrm", r.skippedDrm);
    put_int(o, "skippedUnsupported", r.skippedUnsupported);
    put_int(o, "skippedMissing", r.skippedMissing);
    put_int(o, "skippedTooLarge", r.skippedTooLarge);
    put_int(o, "failed", r.failed);
    put_opt_text(o, "endedAt", r.endedAt);
}

template <JsonObject J>
void write(J& o, const ComicOptimizeStatus& r)
{
    put_enum(o, "state", r.state);
    put_text(o, "title", r.title);
    put_text(o, "fileName", r.fileName);
    put_text(o, "outputPath", r.outputPath);
    put_enum(o, "preset", r.preset);
    put_int(o, "sourceFiles", r.sourceFiles);
    put_int(o, "currentSource", r.currentSource);
    put_int(o, "donePages", r.donePages);
    put_int(o, "totalPages", r.totalPages);
    put_int(o, "outputPages", r.outputPages);
    put_int(o, "spreadsSplit", r.spreadsSplit);
    put_int(o, "outputBytes", r.outputBytes);
    // The key appears only as true; a reader has to take its absence as false.
    if (r.addedToLibrary)
        put_bool(o, "addedToLibrary", true);
    put_opt_text(o, "errorCode", r.errorCode);
    put_opt_text(o, "endedAt", r.endedAt);
}

// The write templates have their bodies in this source file alone, so code elsewhere can link only
// to versions instantiated here. Every record with a write above has its line in this list; a new
// one needs a line too, placed after its write.
ZB_EVENTS_WRITE_BOTH(LibraryStatus);
ZB_EVENTS_WRITE_BOTH(LibraryInvalidated);
ZB_EVENTS_WRITE_BOTH(ImportProgress);
ZB_EVENTS_WRITE_BOTH(BookChange);
ZB_EVENTS_WRITE_BOTH(ZerezChanged);
ZB_EVENTS_WRITE_BOTH(CaptionState);
ZB_EVENTS_WRITE_BOTH(MoveStatus);
ZB_EVENTS_WRITE_BOTH(AdoptStatus);
ZB_EVENTS_WRITE_BOTH(CalibreMigrationProgress);
ZB_EVENTS_WRITE_BOTH(ConvertItem);
ZB_EVENTS_WRITE_BOTH(ConvertStatus);
ZB_EVENTS_WRITE_BOTH(ExportStatus);
ZB_EVENTS_WRITE_BOTH(EmbedMetaStatus);
ZB_EVENTS_WRITE_BOTH(ComicOptimizeStatus);

} // namespace app::events
