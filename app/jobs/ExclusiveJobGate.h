#pragma once
// The process-wide gate that lets one library-wide job run at a time, keeps
// such jobs and exports apart, and refuses every start once the application
// has begun to close.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/ipc/IpcError.h"
#include "platform/Result.h"

namespace app::jobs {

enum class ExclusiveJobKind : std::uint8_t { Adoption, EmbedMetadata, Move, LibraryOperation };

class ExclusiveJobGate;
class ExclusiveJobGuard;
class ExportHold;

[[nodiscard]] platform::Result<ExclusiveJobGuard, ipc::IpcError> exclusive_job_begin(
    ExclusiveJobGate& gate, ExclusiveJobKind kind);
[[nodiscard]] platform::Result<ExportHold, ipc::IpcError> export_hold_begin(ExclusiveJobGate& gate);

class ExclusiveJobGate : public std::enable_shared_from_this<ExclusiveJobGate> {
public:
    struct Fields {
        std::optional<ExclusiveJobKind> job;
        std::uint64_t running_exports = 0;
        bool shutting_down = false; // set once at shut-down, never cleared
        bool exiting = false; // set with the other flag when the process exits
    };

    // Copies the fields under the lock.
    Fields snapshot() const;
    bool shutting_down() const;

    // Shut-down of the library work marks the first flag; the final exit both.
    void mark_shutting_down();
    void mark_exiting();

private:
    friend class ExclusiveJobGuard;
    friend class ExportHold;
    friend platform::Result<ExclusiveJobGuard, ipc::IpcError> exclusive_job_begin(ExclusiveJobGate&, ExclusiveJobKind);
    friend platform::Result<ExportHold, ipc::IpcError> export_hold_begin(ExclusiveJobGate&);

    mutable std::mutex m_mutex;
    Fields m_fields;
};

// The holder's claim on the gate; dropping it frees the gate.
class ExclusiveJobGuard {
public:
    ExclusiveJobGuard(ExclusiveJobGuard&& other) noexcept = default;
    ExclusiveJobGuard& operator=(ExclusiveJobGuard&& other) noexcept;
    ~ExclusiveJobGuard();

    ExclusiveJobKind kind() const { return m_kind; }
    void release();

private:
    friend platform::Result<ExclusiveJobGuard, ipc::IpcError> exclusive_job_begin(ExclusiveJobGate&, ExclusiveJobKind);
    ExclusiveJobGuard(std::shared_ptr<ExclusiveJobGate> gate, ExclusiveJobKind kind)
        : m_gate(std::move(gate))
        , m_kind(kind)
    {
    }

    std::shared_ptr<ExclusiveJobGate> m_gate;
    ExclusiveJobKind m_kind;
};

// A running export's count on the gate; dropping it lowers the count.
class ExportHold {
public:
    ExportHold(ExportHold&& other) noexcept = default;
    ExportHold& operator=(ExportHold&& other) noexcept;
    ~ExportHold();

    void release();

private:
    friend platform::Result<ExportHold, ipc::IpcError> export_hold_begin(ExclusiveJobGate&);
    explicit ExportHold(std::shared_ptr<ExclusiveJobGate> gate)
        : m_gate(std::move(gate))
    {
    }

    std::shared_ptr<ExclusiveJobGate> m_gate;
};

// The refusal a later job gets while a job of `kind` holds the gate.
ipc::IpcError job_gate_busy_error(ExclusiveJobKind kind);

// Under the gate's lock: shutting down, then a job holding the gate (its own
// refusal), then a running export; otherwise the gate is taken for `kind`.
// Never waits. The gate must be owned by a shared pointer.
platform::Result<ExclusiveJobGuard, ipc::IpcError> exclusive_job_begin(
    ExclusiveJobGate& gate, ExclusiveJobKind kind);

// The same first two tests for an export, which then counts as running.
platform::Result<ExportHold, ipc::IpcError> export_hold_begin(ExclusiveJobGate& gate);

} // namespace app::jobs
