/*
 * Decides whether the program may restart into an update now, and turns the answer into JSON.
 * Running work is asked about in a fixed order; the first job that blocks ends the search and is
 * named in the reply. Only when nothing blocks is the update marked as installing and its
 * installation started.
 */
#include "app/updates/Restart.h"

#include "app/updates/Install.h"
#include "app/updates/UpdatesState.h"

namespace app::updates {

namespace {

// One body serves both JSON types, so the text and value forms carry the same keys. "job" appears
// only when the restart is refused, and "device" only when one was given.
template <class J>
J build(const RestartReply& r)
{
    J o = J::object();
    o["outcome"] = r.restarting ? "restarting" : "job_running";
    if (!r.restarting) {
        J job = J::object();
        job["kind"] = r.kind;
        if (r.device)
            job["device"] = *r.device;
        o["job"] = std::move(job);
    }
    return o;
}

RestartReply job(std::string kind, std::optional<std::string> device = std::nullopt)
{
    return { false, std::move(kind), std::move(device) };
}

} // namespace

std::optional<OpenSendJob> first_open_send_job(const DeviceRecords& records)
{
    for (const auto& j : records.jobs) {
        if (j.state != SendJobState::Waiting && j.state != SendJobState::Running && j.state != SendJobState::Paused)
            continue;
        OpenSendJob out;
        out.id = j.id;
        for (const auto& d : records.devices)
            if (d.key == j.device) {
                out.device_name = d.name;
                break;
            }
        for (auto s : j.items) {
            // Each comparison adds one or zero. Items that are Waiting, Writing, Done and Done
            // give 2 left and 2 done; other states count in neither.
            out.items_left += s == SendItemState::Waiting || s == SendItemState::Writing;
            out.items_done += s == SendItemState::Done;
        }
        return out;
    }
    return std::nullopt;
}

std::optional<OpenSendJob> device_jobs_running(ipc::AppHandle& app)
{
    auto work = update_services(app).work;
    if (!work)
        return std::nullopt;
    auto records = work->device_records();
    // Records that cannot be had count as no send job, so they do not hold up a restart.
    return records ? first_open_send_job(*records) : std::nullopt;
}

RestartReply restart_into_update(ipc::AppHandle& app)
{
    if (auto work = update_services(app).work) {
        if (auto send = device_jobs_running(app))
            return job("send", send->device_name);
        if (work->addon_job_running())
            return job("add_on");
        if (work->import_running())
            return job("import");
        if (work->calibre_running())
            return job("calibre");
        if (auto holder = work->gate_holder()) {
            switch (*holder) {
            case GateHolder::Adopt:
                return job("adopt");
            case GateHolder::EmbedMetadata:
                return job("embed_meta");
            case GateHolder::Move:
                return job("move");
            // A general holder does not block the restart.
            case GateHolder::General:
                break;
            }
        }
    }
    // Comes after all the job checks, so a refused restart reaches neither call. The installation
    // starts only when the mark returned true.
    if (mark_update_installing(app))
        start_installation(app, true);
    return { true, {}, std::nullopt };
}

std::string write_restart_reply(const RestartReply& r) { return platform::json_write(build<platform::OrderedJson>(r)); }
platform::Json restart_reply_value(const RestartReply& r) { return build<platform::Json>(r); }

} // namespace app::updates
