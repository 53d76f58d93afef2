/*
 * Answers the main window's status, pause, cancel, dismiss and sample-stop calls by reading or
 * changing the shared job record under its mutex. The calls that report the job copy the status
 * while they hold the lock, then send events and build the reply from that copy, so JSON work and
 * event delivery never hold up the job. Where both locks are needed, the record's mutex is taken
 * before the control's pause mutex, and new code must keep that order to avoid a deadlock.
 */
#include "app/audiobook/AudiobookCommands.h"

#include <utility>

namespace app::audiobook {

namespace {

// An absent status becomes a JSON null, so a page can tell "no job" from a job in any state.
ipc::Reply reply_of(const std::optional<AudiobookStatus>& status)
{
    if (!status)
        return ipc::Reply(nullptr);
    return ipc::Reply(write_audiobook_status(*status));
}

} // namespace

ipc::Answer audiobook_status(ipc::Call& call, AudiobookJobState& state)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    std::optional<AudiobookStatus> copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.status;
    }
    return reply_of(copy);
}

ipc::Answer audiobook_pause(ipc::Call& call, AudiobookJobState& state)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    std::optional<AudiobookStatus> copy;
    bool changed = false;
    {
        std::lock_guard lock(state.mutex);
        // Without a running job there is nothing to pause, and the last status goes back
        // unchanged.
        if (state.control) {
            {
                std::lock_guard pause(state.control->pause_mutex);
                state.control->paused = true;
            }
            // A job that is packaging takes the flag but keeps its state.
            if (state.status && state.status->state == AudiobookState::Running) {
                state.status->state = AudiobookState::Paused;
                changed = true;
            }
        }
        copy = state.status;
    }
    // A second pause finds the state already Paused, leaves `changed` false and so sends no second
    // event.
    if (changed)
        emit_audiobook_event(call.handle(), copy);
    return reply_of(copy);
}

ipc::Answer audiobook_cancel(ipc::Call& call, AudiobookJobState& state)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    std::optional<AudiobookStatus> copy;
    {
        std::lock_guard lock(state.mutex);
        if (auto& control = state.control) {
            control->cancel.store(true);
            control->speech_stop->exchange(true);
            // A paused job wakes up and ends.
            std::lock_guard pause(control->pause_mutex);
            // Changed under the pause mutex, so a job between testing its wait condition and
            // falling asleep cannot miss the wake-up.
            control->paused = false;
            control->wake.notify_all();
        }
        copy = state.status;
    }
    // The job's thread sets "cancelled"; this re-sends what stands now.
    if (copy)
        emit_audiobook_event(call.handle(), copy);
    return reply_of(copy);
}

ipc::Answer audiobook_dismiss(ipc::Call& call, AudiobookJobState& state)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    {
        std::lock_guard lock(state.mutex);
        // A running job keeps its record; the reply is null here too, but no event goes out.
        if (state.control)
            return ipc::Reply(nullptr);
        state.status.reset();
        state.engine.reset();
        state.output_file.reset();
        state.target_folder.reset();
    }
    emit_audiobook_event(call.handle(), std::nullopt);
    return ipc::Reply(nullptr);
}

ipc::Answer audiobook_sample_stop(ipc::Call& call, AudiobookJobState& state)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    std::lock_guard lock(state.mutex);
    // Taking the flag out of the record means a repeated stop finds null and does nothing.
    if (auto flag = std::exchange(state.sample_stop, nullptr))
        flag->exchange(true);
    state.sample_engine.reset();
    return ipc::Reply(nullptr);
}

void register_audiobook_commands(ipc::Router& router)
{
    auto bind = [](ipc::Answer (*body)(ipc::Call&, AudiobookJobState&)) {
        // The record is looked up on each call, not at registration.
        return [body](ipc::Call& call) { return body(call, audiobook_job_state()); };
    };
    router.set_body("audiobook_status", bind(audiobook_status));
    router.set_body("audiobook_pause", bind(audiobook_pause));
    router.set_body("audiobook_cancel", bind(audiobook_cancel));
    router.set_body("audiobook_dismiss", bind(audiobook_dismiss));
    router.set_body("audiobook_sample_stop", bind(audiobook_sample_stop));
}

} // namespace app::audiobook
