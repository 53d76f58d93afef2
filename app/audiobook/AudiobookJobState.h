#pragma once
// The audiobook export's process-wide job record, made on first use. One
// lock guards the record; the running job's pause flag sits behind the
// control's own lock with the condition a paused job waits on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ipc/AppHandle.h"
#include "app/jobs/StopFlag.h"
#include "platform/Json.h"

namespace app::audiobook {

enum class AudiobookState : std::uint8_t { Running, Paused, Packaging, Done, Cancelled, Failed };

std::string_view text_of(AudiobookState state);

struct AudiobookStatus {
    AudiobookState state = AudiobookState::Running;
    std::int64_t bookId = 0;
    std::string title;
    std::string author;
    std::string narrator;
    float speed = 1.0F;
    std::uint32_t totalChapters = 0;
    std::uint32_t completedChapters = 0;
    std::uint32_t currentChapter = 0;
    std::string currentChapterTitle;
    float progress = 0.0F;
    std::string folder;
    std::optional<std::string> outputFile;
    std::optional<std::string> errorCode;
    std::optional<std::string> endedAt;
};

// The running job's control, shared with the job's thread.
struct AudiobookControl {
    std::atomic<bool> cancel { false };
    // Shared with the speech engine, so speaking stops at once.
    jobs::StopFlag speech_stop = jobs::make_stop_flag();
    std::mutex pause_mutex;
    bool paused = false;
    std::condition_variable wake;

    // For the job's thread: blocks while paused; true once cancelled.
    bool wait_while_paused();
};

struct AudiobookJobState {
    std::mutex mutex;
    std::optional<AudiobookStatus> status;
    // Present exactly while a job runs.
    std::shared_ptr<AudiobookControl> control;
    std::optional<std::string> output_file;
    std::optional<std::string> target_folder;
    // Voice engine ids; an engine counts as in use while either is set.
    std::optional<std::string> engine;
    jobs::StopFlag sample_stop;
    std::optional<std::string> sample_engine;
};

AudiobookJobState& audiobook_job_state();

// Keys in declared order; `outputFile`, `errorCode` and `endedAt` left out
// when absent, non-finite numbers written as null.
platform::OrderedJson write_audiobook_status(const AudiobookStatus& status);

// The "audiobook" event goes to the main window alone, with the status or
// null. A refusal is one "event: " line on standard error.
void emit_audiobook_event(ipc::AppHandle& app, const std::optional<AudiobookStatus>& status);

} // namespace app::audiobook
