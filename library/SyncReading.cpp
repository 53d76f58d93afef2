/*
 * Decides whether a stored reading state is worth sending to a sync service and builds what is
 * sent. The local state is first cut down to reading or finished, with its times checked against a
 * limit taken from now_ticks. It is then weighed against the service's own state by rank, time and
 * progress.
 */
#include "library/SyncReading.h"

#include <cmath>

namespace library {

std::optional<SyncReadingState> prepare_sync_reading_state(const ReadingState& state, const std::optional<ReadingUpdate>& remote,
    const std::optional<std::string>& service_id, uint64_t now_ticks)
{
    SyncReadingState out;
    switch (state.status) {
    case ReadingStatus::unread:
    case ReadingStatus::set_aside:
        return std::nullopt;
    case ReadingStatus::reading:
        out.status = ReadingStatus::reading;
        out.progress = clamped_progress(state.progress);
        if (out.progress && *out.progress < MIN_READING_PROGRESS)
            return std::nullopt;
        break;
    case ReadingStatus::finished:
        out.status = ReadingStatus::finished;
        out.progress = 1.0;
        break;
    }
    const std::string limit = report_time_limit(now_ticks);
    out.read_at = usable_time(state.read_at, limit);
    if (out.status == ReadingStatus::finished)
        out.finished_at = usable_time(state.finished_at, limit);

    if (!remote || remote->status == ReadingStatus::unread) {
        // With no remote state to compare, the stored origin is what stops an echo. Without a
        // service id the state is sent.
        const bool from_this_service
            = state.origin.kind == ReadingOrigin::service && service_id && state.origin.id == *service_id;
        if (from_this_service)
            return std::nullopt;
        return out;
    }
    if (!out.read_at)
        return std::nullopt;
    const int remote_rank = remote->status == ReadingStatus::finished ? 2 : 1;
    const int rank = out.status == ReadingStatus::finished ? 2 : 1;
    const auto remote_read = usable_time(remote->read_at, limit);
    // A remote state without a usable time counts as older.
    const bool newer = !remote_read || time_text_later(*out.read_at, *remote_read);
    double delta = 0.0;
    std::optional<double> remote_progress
        = remote->status == ReadingStatus::finished ? std::optional<double>(1.0) : clamped_progress(remote->progress);
    if (out.progress && remote_progress)
        delta = *out.progress - *remote_progress;
    if (rank == 2 && remote_rank != 2)
        return newer ? std::optional<SyncReadingState>(out) : std::nullopt;
    if (rank == 1 && remote_rank == 2)
        return std::nullopt;
    // For equal rank, local 0.62 against remote 0.60 gives a delta of 0.02, which must reach the
    // minimum. Two finished states give 0.0.
    if (newer && delta >= MIN_READING_PROGRESS)
        return out;
    return std::nullopt;
}

} // namespace library
