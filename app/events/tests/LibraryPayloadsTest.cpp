/*
 * Pins the JSON text of library, import, conversion, export, move, adoption and comic events, and
 * checks two helpers that condense a conversion queue. Events go through serialize_app_event and
 * json_write and are compared with full texts whose keys are sorted. A status written through
 * OrderedJson must keep its declared key order instead. The queue tests build item lists and check
 * which slice convert_status_window picks and which common target convert_status_target reports.
 */
#include "app/events/AppEvent.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace app::events;
using app::ipc::AppErrorCode;
using app::ipc::IpcErrorKind;
using platform::OrderedJson;

namespace {

// Puts a serialization error into the compared text, so the affected row fails with the reason
// visible and the other rows still run.
std::string payload_text(const AppEvent& event)
{
    auto s = serialize_app_event(event);
    return s.ok() ? platform::json_write(s->payload) : "error: " + s.error();
}

// The wanted text is the complete payload, so an extra key, a missing key or another key order
// makes the row fail.
struct Case {
    const char* name;
    AppEvent event;
    const char* want;
};

// Sets every optional member, so that each key of a library status appears in the output at least
// once. It serves both the sorted event text and the declared order of the reply, so a change here
// affects two wanted texts.
LibraryStatus full_status()
{
    LibraryStatus s;
    s.phase = LibraryPhase::Locked;
    s.path = "/books";
    s.isCalibre = false;
    s.schemaVersion = 26;
    s.bookCount = 120;
    s.readOnly = ReadOnlyReason::NewerVersion;
    s.lockHolder = LockHolder { "DESK", false };
    s.keepInOrder = true;
    s.shareTextWithAssistants = false;
    s.pendingRenames = 2;
    // The kind and the app code end up under different keys: Conflict is written as
    // "code":"conflict", and LibraryLocked as "detail":"library_locked".
    s.error = app::ipc::ipc_error_with(IpcErrorKind::Conflict, "held elsewhere", AppErrorCode::LibraryLocked);
    s.uid = "u1";
    return s;
}

// A running import whose books come from a reader device. The counters are independent inputs and
// need not add up.
ImportProgress import_from_reader()
{
    ImportProgress p;
    p.state = JobState::Running;
    p.total = 10;
    p.done = 4;
    p.imported = 3;
    p.pickedUp = 1;
    p.waiting = 2;
    // An error made without an app code has no detail key, unlike the one in full_status.
    p.waitingError = app::ipc::ipc_error_new(IpcErrorKind::DiskFull, "no room");
    // The last member is the finish time. Left empty, it must not appear in the written report.
    p.from = ReaderImportReport { "kobo-1", "Kobo", 1, 0, 2, { "pdf" }, 0, std::nullopt };
    return p;
}

// The flag is written only when true: comic(false) has no addedToLibrary key at all, while
// comic(true) writes it with the value true. The rest of the two texts is identical.
ComicOptimizeStatus comic(bool added)
{
    ComicOptimizeStatus c;
    c.state = ComicOptimizeState::Done;
    c.title = "Akira";
    c.fileName = "akira.cbz";
    c.outputPath = "/out/akira.cbz";
    c.preset = ComicPreset::KoboLibraColour;
    c.addedToLibrary = added;
    c.endedAt = "2024-05-01T09:30:00.000Z";
    return c;
}

} // namespace

// Builds the larger inputs first and then compares them in one table, next to default events that
// show what an idle or missing job looks like.
TEST(LibraryPayloads, WrittenForms)
{
    ConvertStatus queue;
    // The members are id, book, title, target, state and the count written as unconverted, so the
    // first item is entry 1 for book 10 with 2 parts left unconverted.
    queue.items = { { 1, 10, "A", ConvertTarget::Kepub, ConvertItemState::Done, 2 },
        { 2, 11, "B", ConvertTarget::Kepub, ConvertItemState::Converting, 0 } };
    // These totals are set by hand because the status only carries them. Serialization does not
    // derive them from the items.
    queue.total = 2;
    queue.settled = 1;
    queue.converted = 1;
    queue.partial = 1;
    queue.target = ConvertTarget::Kepub;
    queue.running = true;
    // The failure is a separate list with its own entry, id 3 for book 12, which does not occur
    // among the items. Its total of 2 is not raised by it.
    queue.failed = { { 3, 12, "C", ConvertTarget::Azw3, "azw3.too_large" } };

    // Stopped with a code but without failed files: the list is written as [] and failedCount as
    // 0, and neither is left out.
    ExportStatus exported;
    exported.state = ExportState::Stopped;
    exported.total = 3;
    exported.folder = "/out";
    exported.stopCode = "export.disk_full";

    // Only total and skippedDrm are set. Each reason for skipping has a counter of its own, and
    // the untouched ones are written as 0.
    EmbedMetaStatus embed;
    embed.phase = EmbedPhase::Cancelled;
    embed.total = 4;
    embed.skippedDrm = 1;

    // Step, from and to appear in the text only because they are set here; the idle move row has
    // none of them.
    MoveStatus move;
    move.phase = MovePhase::Running;
    move.step = MoveStep::Switch;
    move.from = "/a";
    move.to = "/b";
    move.paths = { "x.epub" };
    // The number of paths is a member of its own next to the list, so both have to be set to
    // agree.
    move.pathsCount = 1;

    AdoptStatus adopt;
    adopt.phase = AdoptPhase::Failed;
    adopt.step = AdoptStep::Index;
    // Set to false on purpose: a flag that holds false is written, and only an unset one is left
    // out.
    adopt.keepInOrder = false;
    adopt.error = app::ipc::ipc_error_new(IpcErrorKind::Internal, "scan failed");

    // Comics have their own counter, so importedComics is 2 while imported stays 0.
    CalibreMigrationProgress calibre;
    calibre.state = JobState::Paused;
    calibre.source = "/calibre";
    calibre.importedComics = 2;

    // Default events fall into two groups. Import, move and conversion always write an object with
    // zero counters, while export, embedding and comic jobs write null when there is none. Unset
    // members are normally left out, but the caption payload writes hover and pressed as null.
    // Changes to books keep the order of the batch, so id 9 stays before id 5.
    const Case cases[] = {
        { "no library open: no path, no readOnly, no lockHolder",
            LibraryStatusEvent { { LibraryPhase::NeedsSetup, std::nullopt, true, true } },
            R"({"canCreate":true,"hasFallbackNames":false,"isDefault":true,"phase":"needs_setup"})" },
        { "every status member", LibraryStatusEvent { full_status() },
            R"({"bookCount":120,"canCreate":false,"error":{"code":"conflict","detail":"library_locked","message":"held elsewhere"},)"
            R"("hasFallbackNames":false,"isCalibre":false,"isDefault":false,"keepInOrder":true,)"
            R"("lockHolder":{"computer":"DESK","sameComputer":false},"path":"/books","pendingRenames":2,"phase":"locked",)"
            R"("readOnly":"newer_version","schemaVersion":26,"shareTextWithAssistants":false,"uid":"u1"})" },
        { "invalidated", LibraryInvalidatedEvent { { 1 } }, R"({"generation":1})" },
        { "idle import has no from", LibraryImportEvent {},
            R"({"done":0,"duplicates":0,"failed":0,"imported":0,"pickedUp":0,"probableDuplicates":0,"skipped":0,)"
            R"("state":"idle","total":0,"waiting":0,"waitingDropped":0,"warnings":0})" },
        { "reader report without finish time", LibraryImportEvent { import_from_reader() },
            R"({"done":4,"duplicates":0,"failed":0,)"
            R"("from":{"alikeLeft":1,"device":"kobo-1","gone":0,"name":"Kobo","store":0,"unread":2,"unreadKinds":["pdf"]},)"
            R"("imported":3,"pickedUp":1,"probableDuplicates":0,"skipped":0,"state":"running","total":10,"waiting":2,)"
            R"("waitingDropped":0,"waitingError":{"code":"disk_full","message":"no room"},"warnings":0})" },
        { "changed books in batch order",
            ZerezChangedEvent { { 3, { { 9, 4, BookChangeKind::Restored }, { 5, 2, BookChangeKind::Trashed } } } },
            R"({"changes":[{"id":9,"kind":"restored","revision":4},{"id":5,"kind":"trashed","revision":2}],"seq":3})" },
        { "no button hovered or pressed", WindowCaptionEvent { { std::nullopt, std::nullopt, false, true } },
            R"({"active":true,"hover":null,"maximized":false,"pressed":null})" },
        { "idle move", LibraryMoveEvent {},
            R"({"bytesDone":0,"bytesTotal":0,"filesDone":0,"filesTotal":0,"paths":[],"pathsCount":0,"phase":"idle"})" },
        { "running move", LibraryMoveEvent { move },
            R"({"bytesDone":0,"bytesTotal":0,"filesDone":0,"filesTotal":0,"from":"/a","paths":["x.epub"],"pathsCount":1,)"
            R"("phase":"running","step":"switch","to":"/b"})" },
        { "failed adoption", LibraryAdoptEvent { adopt },
            R"({"error":{"code":"internal","message":"scan failed"},"filesDone":0,"filesTotal":0,"keepInOrder":false,)"
            R"("phase":"failed","step":"index"})" },
        { "calibre migration", CalibreMigrationEvent { calibre },
            R"({"done":0,"duplicates":0,"failed":0,"imported":0,"importedComics":2,"probableDuplicates":0,"skipped":0,)"
            R"("source":"/calibre","state":"paused","total":0,"warnings":0})" },
        { "empty queue", ConversionEvent {},
            R"({"converted":0,"failed":[],"items":[],"partial":0,"running":false,"settled":0,"total":0})" },
        { "queue with items and a failure", ConversionEvent { queue },
            R"({"converted":1,"failed":[{"book":12,"code":"azw3.too_large","id":3,"target":"azw3","title":"C"}],)"
            R"("items":[{"book":10,"id":1,"state":"done","target":"kepub","title":"A","unconverted":2},)"
            R"({"book":11,"id":2,"state":"converting","target":"kepub","title":"B","unconverted":0}],)"
            R"("partial":1,"running":true,"settled":1,"target":"kepub","total":2})" },
        { "no export", ExportEvent {}, "null" },
        { "stopped export without failures", ExportEvent { exported },
            R"({"converted":0,"failed":[],"failedCount":0,"folder":"/out","numbered":0,"settled":0,"state":"stopped",)"
            R"("stopCode":"export.disk_full","toConvert":0,"total":3,"written":0})" },
        { "no embedding", EmbedMetadataEvent {}, "null" },
        { "cancelled embedding", EmbedMetadataEvent { embed },
            R"({"done":0,"failed":0,"phase":"cancelled","skippedDrm":1,"skippedMissing":0,"skippedTooLarge":0,)"
            R"("skippedUnsupported":0,"total":4,"updatedFiles":0,"updatedZerez":0})" },
        { "no comic job", ComicOptimizeEvent {}, "null" },
        { "comic not added: no addedToLibrary", ComicOptimizeEvent { comic(false) },
            R"({"currentSource":0,"donePages":0,"endedAt":"2024-05-01T09:30:00.000Z","fileName":"akira.cbz",)"
            R"("outputBytes":0,"outputPages":0,"outputPath":"/out/akira.cbz","preset":"kobo_libra_colour","sourceFiles":0,)"
            R"("spreadsSplit":0,"state":"done","title":"Akira","totalPages":0})" },
        { "comic added", ComicOptimizeEvent { comic(true) },
            R"({"addedToLibrary":true,"currentSource":0,"donePages":0,"endedAt":"2024-05-01T09:30:00.000Z","fileName":"akira.cbz",)"
            R"("outputBytes":0,"outputPages":0,"outputPath":"/out/akira.cbz","preset":"kobo_libra_colour","sourceFiles":0,)"
            R"("spreadsSplit":0,"state":"done","title":"Akira","totalPages":0})" },
    };
    // Goes through the whole table even after a mismatch and prints the row name with it.
    for (const auto& c : cases)
        EXPECT_EQ(payload_text(c.event), c.want) << c.name;
}

// The nested error shows the difference best: here it reads code, message, detail as declared,
// while the event text sorts it to code, detail, message.
TEST(LibraryPayloads, StatusRepliesKeepDeclaredOrder)
{
    EXPECT_EQ(platform::json_write(to_value<OrderedJson>(full_status())),
        R"({"phase":"locked","path":"/books","isDefault":false,"canCreate":false,"isCalibre":false,"hasFallbackNames":false,)"
        R"("schemaVersion":26,"bookCount":120,"readOnly":"newer_version","lockHolder":{"computer":"DESK","sameComputer":false},)"
        R"("keepInOrder":true,"shareTextWithAssistants":false,"pendingRenames":2,)"
        R"("error":{"code":"conflict","message":"held elsewhere","detail":"library_locked"},"uid":"u1"})");
}

namespace {

// Makes n items with ids from 1, settled up to the given index and waiting from there on. With n
// 150 and index 20, items 1 to 20 are Done and the other 130 are Waiting. Without an index all of
// them are Done.
std::vector<ConvertItem> queue_of(std::size_t n, std::optional<std::size_t> first_unsettled)
{
    std::vector<ConvertItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        items[i].id = i + 1;
        // Tests that an index is present before reading it, so index 0 is a real position that
        // leaves the whole queue waiting.
        bool open = first_unsettled && i >= *first_unsettled;
        items[i].state = open ? ConvertItemState::Waiting : ConvertItemState::Done;
    }
    return items;
}

} // namespace

// Checks the slice of at most 100 items that a status shows from a long queue, given as a start
// index and a count.
TEST(LibraryPayloads, ConvertStatusWindow)
{
    struct WindowCase {
        std::size_t n;
        std::optional<std::size_t> first_unsettled;
        std::size_t want_first;
        std::size_t want_count;
    };
    // The wanted starts follow one rule: begin five items before the first unsettled one, but not
    // below 0 and not beyond n - 100, so the slice stays full. For n 150, index 20 gives 15, index
    // 6 gives 1, index 3 gives 0, and index 120 would give 115 but is held at 50. With everything
    // settled the last 100 items are shown. A queue of 100 or fewer is shown whole.
    const WindowCase cases[] = {
        { 0, std::nullopt, 0, 0 },
        { 100, 99, 0, 100 },
        { 150, 20, 15, 100 },
        { 150, 120, 50, 100 },
        { 150, std::nullopt, 50, 100 },
        { 150, 3, 0, 100 },
        { 150, 5, 0, 100 },
        { 150, 6, 1, 100 },
        { 101, 0, 0, 100 },
    };
    for (const auto& c : cases) {
        auto w = convert_status_window(queue_of(c.n, c.first_unsettled));
        EXPECT_EQ(w.first, c.want_first) << c.n;
        EXPECT_EQ(w.count, c.want_count) << c.n;
    }
}

// Checks when a queue has one target to report and when it has none.
TEST(LibraryPayloads, ConvertStatusTarget)
{
    using S = ConvertItemState;
    using T = ConvertTarget;
    // Only target and state vary between the items; the ids, title and count are fixed because the
    // wanted results depend on these two alone.
    auto item = [](T t, S s) { return ConvertItem { 0, 0, "", t, s, 0 }; };
    struct TargetCase {
        const char* name;
        std::vector<ConvertItem> items;
        std::optional<T> want;
    };
    // Cancelled items are ignored as long as any other item exists, so a cancelled Azw3 next to a
    // waiting Kepub gives Kepub. If all are cancelled, their own targets are compared instead.
    // Failed and Done items still count, so a failed Epub next to a finished Kepub gives no
    // target.
    const TargetCase cases[] = {
        { "no items", {}, std::nullopt },
        { "one shared target", { item(T::Kepub, S::Done), item(T::Kepub, S::Waiting) }, T::Kepub },
        { "cancelled items do not count", { item(T::Azw3, S::Cancelled), item(T::Kepub, S::Waiting) }, T::Kepub },
        { "all cancelled share one", { item(T::Azw3, S::Cancelled), item(T::Azw3, S::Cancelled) }, T::Azw3 },
        { "all cancelled, differing", { item(T::Azw3, S::Cancelled), item(T::Epub, S::Cancelled) }, std::nullopt },
        { "differing live targets", { item(T::Epub, S::Failed), item(T::Kepub, S::Done) }, std::nullopt },
    };
    // Both sides are optional values, so a row that wants no target fails if any target is
    // returned.
    for (const auto& c : cases)
        EXPECT_EQ(convert_status_target(c.items), c.want) << c.name;
}
