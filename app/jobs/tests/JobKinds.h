/*
 * Different jobs are reduced to one record of command names, expected texts and three functions,
 * so that a single table can drive them all. The functions write and read the job state directly,
 * under its mutex, and no worker is started. Jobs with a plain status and stop flag share one
 * template and live in the shell passed in. The audiobook has a control object and global state,
 * so it gets its own builder and a reset.
 */
#pragma once
// Every job kind with a status, seen the same way: put it idle, running or
// ended, and read back whether its flag was raised and its status kept.

#include <functional>
#include <string>
#include <vector>

#include "app/audiobook/AudiobookJobState.h"
#include "app/comic_optimize/ComicOptimizeJobState.h"
#include "app/export/ExportJobState.h"
#include "app/kindle/KindleJobState.h"
#include "app/zerez/embed/EmbedMetaState.h"
#include "app/jobs/tests/FakeShell.h"
#include "app/jobs/tests/Samples.h"

namespace app::jobs::testing {

// Idle has neither status nor stop flag, running has both, and ended has a status alone.
enum class Phase { Idle, Running, Ended };

struct JobKind {
    std::string name;
    std::string status, cancel, dismiss;
    // Kept apart from the name because the two can differ: the commands starting with
    // "comics_optimize" send the event "comic-optimize".
    std::string event;
    std::string running_json, ended_json;
    // The shell is passed in on each call, so one record can serve many shells.
    std::function<void(FakeShell&, Phase)> put;
    std::function<bool(FakeShell&)> stop_raised;
    std::function<bool(FakeShell&)> has_status;
};

// The state outlives any shell, so whatever one test leaves would show up in the next without
// this.
inline void reset_audiobook()
{
    auto& s = audiobook::audiobook_job_state();
    std::lock_guard lock(s.mutex);
    s.status.reset();
    s.control.reset();
    s.output_file.reset();
    s.target_folder.reset();
    s.engine.reset();
    s.sample_stop.reset();
    s.sample_engine.reset();
}

// The four kinds whose record holds a status and a stop flag.
template <class State, class Status>
JobKind plain_kind(std::string name, std::string event, Status (*running)(), Status (*ended)(), std::string running_json,
    std::string ended_json)
{
    JobKind k;
    // Copied, not moved, since the three command names below are still built from it.
    k.name = name;
    k.status = name + "_status";
    k.cancel = name + "_cancel";
    k.dismiss = name + "_dismiss";
    k.event = std::move(event);
    k.running_json = std::move(running_json);
    k.ended_json = std::move(ended_json);
    k.put = [running, ended](FakeShell& app, Phase p) {
        auto& s = app.state<State>();
        std::lock_guard lock(s.mutex);
        // Both are cleared first, so a phase does not depend on the one set before. Ended then
        // leaves the stop flag absent.
        s.status.reset();
        s.stop.reset();
        if (p == Phase::Running) {
            s.status = running();
            s.stop = make_stop_flag();
        } else if (p == Phase::Ended) {
            s.status = ended();
        }
    };
    k.stop_raised = [](FakeShell& app) {
        auto& s = app.state<State>();
        std::lock_guard lock(s.mutex);
        // An absent flag counts as not raised, which covers the idle and ended phases.
        return s.stop && s.stop->load();
    };
    k.has_status = [](FakeShell& app) {
        auto& s = app.state<State>();
        std::lock_guard lock(s.mutex);
        return s.status.has_value();
    };
    return k;
}

inline JobKind audiobook_kind()
{
    JobKind k;
    k.name = "audiobook";
    k.status = "audiobook_status";
    k.cancel = "audiobook_cancel";
    k.dismiss = "audiobook_dismiss";
    k.event = "audiobook";
    k.running_json = kAudiobookRunning;
    k.ended_json = kAudiobookEnded;
    k.put = [](FakeShell&, Phase p) {
        // Called before the lock is taken, because it locks the same mutex itself.
        reset_audiobook();
        auto& s = audiobook::audiobook_job_state();
        std::lock_guard lock(s.mutex);
        if (p == Phase::Running) {
            s.status = audiobook_running();
            s.control = std::make_shared<audiobook::AudiobookControl>();
        } else if (p == Phase::Ended) {
            s.status = audiobook_ended();
        }
    };
    k.stop_raised = [](FakeShell&) {
        auto& s = audiobook::audiobook_job_state();
        std::lock_guard lock(s.mutex);
        // A cancelled audiobook must have both flags up, its own and the one that stops speech.
        // One alone does not count.
        return s.control && s.control->cancel.load() && s.control->speech_stop->load();
    };
    k.has_status = [](FakeShell&) {
        auto& s = audiobook::audiobook_job_state();
        std::lock_guard lock(s.mutex);
        return s.status.has_value();
    };
    return k;
}

inline std::vector<JobKind> library_kinds()
{
    // Only the state type is spelled out; the status type follows from the sample functions. The
    // namespace "export_" has its underscore because the bare word is a C++ keyword.
    return {
        plain_kind<export_::ExportJobState>(
            "export", "export", export_running, export_ended, kExportRunning, kExportEnded),
        plain_kind<comic_optimize::ComicOptimizeJobState>(
            "comics_optimize", "comic-optimize", comic_running, comic_ended, kComicRunning, kComicEnded),
        plain_kind<kindle::KindleJobState>(
            "kindle", "kindle", kindle_running, kindle_ended, kKindleRunning, kKindleEnded),
        plain_kind<zerez::embed::EmbedMetaState>(
            "zerez_embed", "embed-metadata", embed_running, embed_ended, kEmbedRunning, kEmbedEnded),
    };
}

} // namespace app::jobs::testing
