/*
 * Keeps one body per command, at the same index as the command's row in the table. A call is
 * looked up by name, then run either on the calling thread or as a task on the shared runtime, as
 * its row says. Both paths hand the responder to a guard object, which turns exceptions and
 * missing answers into internal errors.
 */
#include "app/ipc/Router.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/ipc/Runtime.h"

namespace app::ipc {

namespace {

// Delivers exactly one answer; a call dropped without one is answered internal,
// so no page is left waiting on its promise.
class OnceResponder {
public:
    explicit OnceResponder(Responder r)
        : m_respond(std::move(r))
    {
    }
    ~OnceResponder()
    {
        if (m_respond)
            m_respond(platform::err(Reject(ipc_error_new(IpcErrorKind::Internal, "the command ended without an answer"))));
    }
    void answer(Answer a)
    {
        // The responder is taken out under the lock but called after it is released, so the
        // callback does not run with the mutex held. A second answer finds nothing to call and is
        // dropped.
        Responder r;
        {
            std::lock_guard lock(m_mutex);
            r = std::move(m_respond);
            // A moved-from std::function has an unspecified state, so it is emptied explicitly;
            // the destructor and later answers test it.
            m_respond = nullptr;
        }
        if (r)
            r(std::move(a));
    }

private:
    std::mutex m_mutex;
    Responder m_respond;
};

void run_body(const CommandBody& body, Call& call, OnceResponder& responder)
{
    try {
        responder.answer(body(call));
    } catch (const std::exception& ex) {
        responder.answer(platform::err(Reject(ipc_error_new(IpcErrorKind::Internal, ex.what()))));
    } catch (...) {
        responder.answer(platform::err(Reject(ipc_error_new(IpcErrorKind::Internal, "the command failed"))));
    }
}

} // namespace

Answer not_available(Call& call, WindowKind window)
{
    ZB_TRY(call.guard(window));
    return platform::err(Reject(ipc_error_new(IpcErrorKind::Internal, call.command + " is not available yet")));
}

Router::Router()
{
    auto rows = command_rows();
    // Every slot starts with a placeholder, so a command without an installed body still gets an
    // answer. The array has a fixed 369 slots, so its size must change together with the table.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        WindowKind w = rows[i].window;
        m_bodies[i] = [w](Call& c) { return not_available(c, w); };
    }
}

void Router::set_body(std::string_view name, CommandBody body)
{
    auto index = find_command(name);
    if (!index) {
        std::fprintf(stderr, "no command named %.*s\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    m_bodies[*index] = std::move(body);
}

bool Router::has_body(std::string_view name) const { return find_command(name).has_value(); }

bool Router::dispatch_command(IpcCall ipc)
{
    auto index = find_command(ipc.call.command);
    if (!index)
        return false;
    const CommandRow& row = command_rows()[*index];
    // The task keeps this pointer into m_bodies, so the router must outlive the task and the body
    // must not be replaced while it runs.
    const CommandBody* body = &m_bodies[*index];
    if (row.run == Run::Sync) {
        OnceResponder responder(std::move(ipc.respond));
        run_body(*body, ipc.call, responder);
        return true;
    }
    // std::function needs a copyable target; sharing the call meets that without copying the call
    // itself.
    auto shared = std::make_shared<IpcCall>(std::move(ipc));
    Runtime::shared().spawn([shared, body] {
        OnceResponder responder(std::move(shared->respond));
        run_body(*body, shared->call, responder);
    });
    return true;
}

} // namespace app::ipc
