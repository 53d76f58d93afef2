/*
 * Sample statuses are built here next to the exact JSON that the status commands must answer for
 * them. Each ended sample starts as a copy of the running one and changes a few fields, so the
 * rest of its text stays the same. A builder and its text belong together: a field changed in one
 * has to be changed in the other, in the same member order. The texts are compared as strings and
 * are also parsed where an event should carry the status.
 */
#pragma once
// One running and one ended status per job kind, with the exact text each
// status command answers for it.

#include <string>

#include "app/audiobook/AudiobookJobState.h"
#include "app/events/DevicePayloads.h"
#include "app/events/LibraryPayloads.h"

namespace app::jobs::testing {

// The ended texts spell this time out again, so a new value has to be entered there too.
inline constexpr const char* kEndedAt = "2024-05-01T10:00:00.000Z";

// The state is left at its default, which the text shows to be "running".
inline events::ExportStatus export_running()
{
    events::ExportStatus s;
    s.total = 3;
    s.settled = 1;
    s.written = 1;
    s.toConvert = 1;
    s.folder = "/out";
    // The list and its count are separate fields, so both are set by hand.
    s.failed = { { 7, "Dune", "export.missing" } };
    s.failedCount = 1;
    return s;
}
// Counts that were not set are still written, as with the zeros for converted and numbered. An end
// time that was not set is left out.
inline const std::string kExportRunning = R"({"state":"running","total":3,"settled":1,"written":1,"toConvert":1,)"
                                          R"("converted":0,"numbered":0,"folder":"/out","failed":[{"book":7,"title":)"
                                          R"("Dune","code":"export.missing"}],"failedCount":1})";
inline events::ExportStatus export_ended()
{
    // The failure, the folder and the number to convert carry over, so only state, settled,
    // written and the end time differ in the text.
    auto s = export_running();
    s.state = events::ExportState::Done;
    s.settled = 3;
    s.written = 2;
    s.endedAt = kEndedAt;
    return s;
}
inline const std::string kExportEnded = R"({"state":"done","total":3,"settled":3,"written":2,"toConvert":1,)"
                                        R"("converted":0,"numbered":0,"folder":"/out","failed":[{"book":7,"title":)"
                                        R"("Dune","code":"export.missing"}],"failedCount":1,)"
                                        R"("endedAt":"2024-05-01T10:00:00.000Z"})";

inline events::ComicOptimizeStatus comic_running()
{
    events::ComicOptimizeStatus s;
    s.state = events::ComicOptimizeState::Running;
    s.title = "Akira";
    s.fileName = "akira.cbz";
    s.outputPath = "/out/akira.cbz";
    // Written in lower case with underscores, as "kobo_libra_colour".
    s.preset = events::ComicPreset::KoboLibraColour;
    s.sourceFiles = 1;
    s.currentSource = 1;
    s.donePages = 10;
    s.totalPages = 40;
    s.outputPages = 10;
    s.spreadsSplit = 2;
    s.outputBytes = 1000;
    return s;
}
// Nothing is said yet about the library or the end time: both members appear only in the ended
// text.
inline const std::string kComicRunning = R"({"state":"running","title":"Akira","fileName":"akira.cbz",)"
                                         R"("outputPath":"/out/akira.cbz","preset":"kobo_libra_colour",)"
                                         R"("sourceFiles":1,"currentSource":1,"donePages":10,"totalPages":40,)"
                                         R"("outputPages":10,"spreadsSplit":2,"outputBytes":1000})";
inline events::ComicOptimizeStatus comic_ended()
{
    auto s = comic_running();
    s.state = events::ComicOptimizeState::Done;
    // Brings the pages done up to the total of 40. The output pages stay at 10, as copied from the
    // running sample.
    s.donePages = 40;
    s.addedToLibrary = true;
    s.endedAt = kEndedAt;
    return s;
}
inline const std::string kComicEnded = R"({"state":"done","title":"Akira","fileName":"akira.cbz",)"
                                       R"("outputPath":"/out/akira.cbz","preset":"kobo_libra_colour",)"
                                       R"("sourceFiles":1,"currentSource":1,"donePages":40,"totalPages":40,)"
                                       R"("outputPages":10,"spreadsSplit":2,"outputBytes":1000,)"
                                       R"("addedToLibrary":true,"endedAt":"2024-05-01T10:00:00.000Z"})";

// State and method both stay at their defaults, "running" and "smtp". The ended sample changes
// both, so each gets two values tested.
inline events::KindleJobView kindle_running()
{
    events::KindleJobView s;
    s.total = 2;
    s.toConvert = 1;
    return s;
}
// An empty failure list is written as an empty array and a false flag as false, while the missing
// stop code is left out altogether.
inline const std::string kKindleRunning = R"({"state":"running","method":"smtp","total":2,"settled":0,"sent":0,)"
                                          R"("toConvert":1,"converted":0,"messages":0,"hasFiles":false,)"
                                          R"("failed":[],"failedCount":0})";
inline events::KindleJobView kindle_ended()
{
    auto s = kindle_running();
    // A stopped job counts as ended here, just like a finished one. It shows that the stop code is
    // written, ahead of the end time.
    s.state = events::KindleJobState::Stopped;
    s.method = events::KindleMethod::App;
    s.settled = 1;
    s.hasFiles = true;
    s.stopCode = "kindle.app_missing";
    s.endedAt = kEndedAt;
    return s;
}
inline const std::string kKindleEnded = R"({"state":"stopped","method":"app","total":2,"settled":1,"sent":0,)"
                                        R"("toConvert":1,"converted":0,"messages":0,"hasFiles":true,)"
                                        R"("failed":[],"failedCount":0,"stopCode":"kindle.app_missing",)"
                                        R"("endedAt":"2024-05-01T10:00:00.000Z"})";

// This status names its state "phase" in the JSON, unlike the other kinds.
inline events::EmbedMetaStatus embed_running()
{
    events::EmbedMetaStatus s;
    s.total = 5;
    s.done = 2;
    s.updatedFiles = 2;
    s.updatedZerez = 2;
    s.skippedDrm = 1;
    return s;
}
inline const std::string kEmbedRunning = R"({"phase":"running","total":5,"done":2,"updatedFiles":2,)"
                                         R"("updatedZerez":2,"skippedDrm":1,"skippedUnsupported":0,)"
                                         R"("skippedMissing":0,"skippedTooLarge":0,"failed":0})";
inline events::EmbedMetaStatus embed_ended()
{
    auto s = embed_running();
    // Covers an ending by cancellation: 2 of 5 stay done, and apart from the phase only the end
    // time is added.
    s.phase = events::EmbedPhase::Cancelled;
    s.endedAt = kEndedAt;
    return s;
}
inline const std::string kEmbedEnded = R"({"phase":"cancelled","total":5,"done":2,"updatedFiles":2,)"
                                       R"("updatedZerez":2,"skippedDrm":1,"skippedUnsupported":0,)"
                                       R"("skippedMissing":0,"skippedTooLarge":0,"failed":0,)"
                                       R"("endedAt":"2024-05-01T10:00:00.000Z"})";

inline audiobook::AudiobookStatus audiobook_running()
{
    audiobook::AudiobookStatus s;
    s.bookId = 42;
    s.title = "Emma";
    s.author = "Jane Austen";
    s.narrator = "af_heart";
    // 1.25 and the progress of 0.375 are exact in binary, so they are written without stray
    // digits. A value such as 0.1 could come out longer when the float is widened, and the text
    // would no longer match.
    s.speed = 1.25F;
    s.totalChapters = 10;
    s.completedChapters = 3;
    s.currentChapter = 4;
    s.currentChapterTitle = "Chapter IV";
    s.progress = 0.375F;
    s.folder = "/books";
    return s;
}
// The output file and the end time are absent until the job has ended.
inline const std::string kAudiobookRunning = R"({"state":"running","bookId":42,"title":"Emma","author":"Jane Austen",)"
                                             R"("narrator":"af_heart","speed":1.25,"totalChapters":10,)"
                                             R"("completedChapters":3,"currentChapter":4,)"
                                             R"("currentChapterTitle":"Chapter IV","progress":0.375,"folder":"/books"})";
inline audiobook::AudiobookStatus audiobook_ended()
{
    // Chapters and progress keep the running values, so the ended text still has 3 chapters
    // completed and 0.375. What the test needs is an exact match, not a plausible finish.
    auto s = audiobook_running();
    s.state = audiobook::AudiobookState::Done;
    s.outputFile = "/books/Emma.m4b";
    s.endedAt = kEndedAt;
    return s;
}
// Cancelling an ended audiobook answers this text and also sends it as an event, where it is
// compared in parsed form.
inline const std::string kAudiobookEnded = R"({"state":"done","bookId":42,"title":"Emma","author":"Jane Austen",)"
                                           R"("narrator":"af_heart","speed":1.25,"totalChapters":10,)"
                                           R"("completedChapters":3,"currentChapter":4,)"
                                           R"("currentChapterTitle":"Chapter IV","progress":0.375,"folder":"/books",)"
                                           R"("outputFile":"/books/Emma.m4b","endedAt":"2024-05-01T10:00:00.000Z"})";

} // namespace app::jobs::testing
