/*
 * Holds the audiobook job's single shared record, turns its status into JSON and sends it to the
 * main window. The job's thread calls wait_while_paused to sleep until a command clears the pause
 * or cancels.
 */
#include "app/audiobook/AudiobookJobState.h"

#include <array>
#include <cstdio>

#include "app/events/Members.h"

namespace app::audiobook {

namespace {

// Indexed by the enum's value, so the order must match AudiobookState: Packaging is 2 and gives
// "packaging".
constexpr std::array<std::string_view, 6> kStates = { "running", "paused", "packaging", "done", "cancelled", "failed" };

} // namespace

std::string_view text_of(AudiobookState state)
{
    auto i = static_cast<std::size_t>(state);
    // A value outside the enum reads as "failed" instead of running past the array.
    return i < kStates.size() ? kStates[i] : std::string_view("failed");
}

bool AudiobookControl::wait_while_paused()
{
    std::unique_lock lock(pause_mutex);
    // The condition is tested again after each wake-up, so a spurious one does not resume a paused
    // job. Testing `cancel` as well lets a cancelled job leave even while `paused` is set.
    wake.wait(lock, [this] { return !paused || cancel.load(); });
    return cancel.load();
}

AudiobookJobState& audiobook_job_state()
{
    static AudiobookJobState state;
    return state;
}

platform::OrderedJson write_audiobook_status(const AudiobookStatus& s)
{
    using events::put_int;
    using events::put_number;
    using events::put_opt_text;
    using events::put_text;
    auto o = platform::OrderedJson::object();
    put_text(o, "state", text_of(s.state));
    put_int(o, "bookId", s.bookId);
    put_text(o, "title", s.title);
    put_text(o, "author", s.author);
    put_text(o, "narrator", s.narrator);
    put_number(o, "speed", s.speed);
    put_int(o, "totalChapters", s.totalChapters);
    put_int(o, "completedChapters", s.completedChapters);
    put_int(o, "currentChapter", s.currentChapter);
    put_text(o, "currentChapterTitle", s.currentChapterTitle);
    put_number(o, "progress", s.progress);
    put_text(o, "folder", s.folder);
    put_opt_text(o, "outputFile", s.outputFile);
    put_opt_text(o, "errorCode", s.errorCode);
    put_opt_text(o, "endedAt", s.endedAt);
    return o;
}

void emit_audiobook_event(ipc::AppHandle& app, const std::optional<AudiobookStatus>& status)
{
    platform::Json payload = nullptr;
    // Writing to text and parsing again converts the ordered object into the plain Json type that
    // emit_to takes.
    if (status)
        payload = platform::Json::parse(platform::json_write(write_audiobook_status(*status)));
    // Both a returned error and a thrown exception from sending end as a log line, so neither
    // reaches the command or job that reported.
    try {
        auto sent = app.emit_to("main", "audiobook", payload);
        if (!sent)
            std::fprintf(stderr, "event: %s\n", sent.error().c_str());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "event: %s\n", ex.what());
    }
}

} // namespace app::audiobook
