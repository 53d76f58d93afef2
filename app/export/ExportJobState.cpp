/*
 * Writes the export status with its keys in declared order, and uses a generation number to drop
 * book lists prepared before the dialog closed.
 */
#include "app/export/ExportJobState.h"

namespace app::export_ {

platform::OrderedJson export_status_serialize(const events::ExportStatus& status)
{
    return events::to_value<platform::OrderedJson>(status);
}

std::uint64_t export_preparation_begin(ExportJobState& state)
{
    std::lock_guard lock(state.mutex);
    return state.generation;
}

bool export_prepared_store(ExportJobState& state, std::uint64_t generation, PreparedBooks prepared)
{
    std::lock_guard lock(state.mutex);
    // Begun at 4 and closed once since, the state is at 5, so the late list is dropped.
    if (state.generation != generation)
        return false;
    state.prepared = std::move(prepared);
    return true;
}

} // namespace app::export_
