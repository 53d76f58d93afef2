/*
 * Decides under one mutex whether a library-wide job or an export may start, and undoes the claim
 * when the returned guard goes away. Exclusive jobs shut out each other and exports, while exports
 * may overlap. Test and record happen in one locked step, so two callers cannot both find the gate
 * free.
 */
#include "app/jobs/ExclusiveJobGate.h"

namespace app::jobs {

using ipc::IpcErrorKind;

namespace {

ipc::IpcError shutting_down_error() { return ipc::ipc_error_new(IpcErrorKind::Conflict, "application is shutting down"); }

} // namespace

// The copy can be out of date as soon as it is returned, so a start must go through the begin
// functions instead.
ExclusiveJobGate::Fields ExclusiveJobGate::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_fields;
}

bool ExclusiveJobGate::shutting_down() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.shutting_down;
}

void ExclusiveJobGate::mark_shutting_down()
{
    std::lock_guard lock(m_mutex);
    m_fields.shutting_down = true;
}

void ExclusiveJobGate::mark_exiting()
{
    std::lock_guard lock(m_mutex);
    // Sets both flags in one locked step, so no reader sees exiting without shutting_down.
    m_fields.shutting_down = true;
    m_fields.exiting = true;
}

ipc::IpcError job_gate_busy_error(ExclusiveJobKind kind)
{
    switch (kind) {
    case ExclusiveJobKind::Adoption:
        return ipc::ipc_error_with(
            IpcErrorKind::Conflict, "another folder adoption is running", ipc::AppErrorCode::AdoptRunning);
    case ExclusiveJobKind::EmbedMetadata:
        return ipc::ipc_error_with(
            IpcErrorKind::Conflict, "metadata embedding is already running", ipc::AppErrorCode::EmbedMetaRunning);
    case ExclusiveJobKind::Move:
        return ipc::ipc_error_with(IpcErrorKind::Conflict, "a move is running", ipc::AppErrorCode::MoveRunning);
    // This kind has no error code of its own and gets the plain conflict below.
    case ExclusiveJobKind::LibraryOperation:
        break;
    }
    return ipc::ipc_error_new(IpcErrorKind::Conflict, "another library operation is running");
}

platform::Result<ExclusiveJobGuard, ipc::IpcError> exclusive_job_begin(ExclusiveJobGate& gate, ExclusiveJobKind kind)
{
    std::lock_guard lock(gate.m_mutex);
    auto& f = gate.m_fields;
    if (f.shutting_down)
        return platform::err(shutting_down_error());
    if (f.job)
        return platform::err(job_gate_busy_error(*f.job));
    if (f.running_exports > 0)
        return platform::err(
            ipc::ipc_error_with(IpcErrorKind::Conflict, "an export is running", ipc::AppErrorCode::ExportRunning));
    f.job = kind;
    // The temporary guard is destroyed while the lock is still held. Moving from it left its gate
    // pointer null, so its release() returns before locking the same mutex again.
    return ExclusiveJobGuard(gate.shared_from_this(), kind);
}

platform::Result<ExportHold, ipc::IpcError> export_hold_begin(ExclusiveJobGate& gate)
{
    std::lock_guard lock(gate.m_mutex);
    auto& f = gate.m_fields;
    if (f.shutting_down)
        return platform::err(shutting_down_error());
    if (f.job)
        return platform::err(job_gate_busy_error(*f.job));
    // Running exports are not a reason to refuse here. Two holds make the count 2, and an
    // exclusive job can start only after both have gone.
    ++f.running_exports;
    return ExportHold(gate.shared_from_this());
}

ExclusiveJobGuard& ExclusiveJobGuard::operator=(ExclusiveJobGuard&& other) noexcept
{
    // Without this test, assigning a guard to itself would give up its own claim.
    if (this != &other) {
        release();
        m_gate = std::move(other.m_gate);
        m_kind = other.m_kind;
    }
    return *this;
}

ExclusiveJobGuard::~ExclusiveJobGuard() { release(); }

void ExclusiveJobGuard::release()
{
    // Covers a guard that was moved from or already released, so a repeated release does nothing.
    if (!m_gate)
        return;
    {
        std::lock_guard lock(m_gate->m_mutex);
        // Only the holder's own kind frees the gate.
        if (m_gate->m_fields.job == m_kind)
            m_gate->m_fields.job.reset();
    }
    // Comes after the lock has ended, because dropping the last pointer destroys the gate together
    // with its mutex.
    m_gate.reset();
}

ExportHold& ExportHold::operator=(ExportHold&& other) noexcept
{
    if (this != &other) {
        release();
        m_gate = std::move(other.m_gate);
    }
    return *this;
}

ExportHold::~ExportHold() { release(); }

void ExportHold::release()
{
    if (!m_gate)
        return;
    {
        std::lock_guard lock(m_gate->m_mutex);
        // The count is unsigned, so lowering it at zero would wrap to a huge number and block
        // every exclusive job.
        if (m_gate->m_fields.running_exports > 0)
            --m_gate->m_fields.running_exports;
    }
    m_gate.reset();
}

} // namespace app::jobs
