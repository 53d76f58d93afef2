#pragma once
// Restarting into a ready update, unless a running job would break.

#include <cstdint>
#include <optional>
#include <string>

#include "app/ipc/AppHandle.h"
#include "app/updates/AppWork.h"
#include "platform/Json.h"

namespace app::updates {

struct OpenSendJob {
    std::string id;
    std::string device_name; // empty when the device is not among the records
    std::uint32_t items_left = 0; // waiting or writing
    std::uint32_t items_done = 0;
};

struct RestartReply {
    bool restarting = false;
    std::string kind; // with job_running: send, add_on, import, calibre, move, adopt, embed_meta
    std::optional<std::string> device; // only with send
};

// The first send job that is waiting, running or paused.
std::optional<OpenSendJob> first_open_send_job(const DeviceRecords& records);
std::optional<OpenSendJob> device_jobs_running(ipc::AppHandle& app);

RestartReply restart_into_update(ipc::AppHandle& app);

std::string write_restart_reply(const RestartReply& r);
platform::Json restart_reply_value(const RestartReply& r);

} // namespace app::updates
