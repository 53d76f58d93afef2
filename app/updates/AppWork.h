#pragma once
// The application's long jobs and library as the update feature needs them:
// to stop them before an installer takes over, to back the library up, to
// reopen it after a failed restart, and to see what a restart would break.
// Their states live in other folders; the start-up code implements this.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace app::updates {

enum class StoppableJob : std::uint8_t { EmbedMetadata, Adopt, Move, Export, ComicOptimize };
enum class GateHolder : std::uint8_t { Adopt, EmbedMetadata, Move, General };
enum class GateTry : std::uint8_t { ShuttingDown, Busy, Taken };

enum class SendJobState : std::uint8_t { Waiting, Running, Paused, Interrupted, Done, Cancelled, Stopped };
enum class SendItemState : std::uint8_t { Waiting, Writing, Done, Failed };

struct SendJobView {
    std::string id;
    std::string device; // the device record's key
    SendJobState state = SendJobState::Waiting;
    std::vector<SendItemState> items;
};

struct DeviceView {
    std::string key;
    std::string name;
};

struct DeviceRecords {
    std::vector<DeviceView> devices;
    std::vector<SendJobView> jobs; // in stored order
};

class AppWork {
public:
    virtual ~AppWork() = default;

    // Under the exclusive-job gate's lock.
    virtual void set_gate_stop_request() = 0;
    // Under the job state's lock: sets the running job's stop flag and takes
    // its thread out (for the export also wakes every waiter of the conversion
    // slot). The result joins that thread; empty when no job runs or the
    // state is not registered.
    virtual std::function<void()> stop_job(StoppableJob job) = 0;
    // Under the library state's lock: closes the open library, sets its
    // recorded state back to "opening" and rebuilds the library status.
    virtual void close_library() = 0;

    virtual bool library_open() = 0;
    // Under the library state's lock: a "pre-update-" backup of the open
    // library, then the status refresh whatever the outcome. The error's
    // message ("no library is open" when none is).
    virtual platform::Result<void, std::string> backup_before_update() = 0;

    // Under the gate's lock: ShuttingDown when the gate is shutting down;
    // else clears the stop request and takes the gate for a general library
    // operation unless a library-wide job holds it or an export runs.
    virtual GateTry take_gate_for_reopen() = 0;
    virtual bool gate_stop_requested() = 0;
    // On a new thread: opens the library as at start-up, then releases the
    // gate taken for the general library operation.
    virtual void reopen_library_releasing_gate() = 0;

    // Under the devices state's lock; nothing before the records are loaded.
    virtual std::optional<DeviceRecords> device_records() = 0;
    virtual bool addon_job_running() = 0;
    virtual bool import_running() = 0;
    virtual bool calibre_running() = 0;
    // Under the gate's lock: the kind that holds it, if any.
    virtual std::optional<GateHolder> gate_holder() = 0;
};

} // namespace app::updates
