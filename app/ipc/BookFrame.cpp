/*
 * Checks and reads the arguments of book commands and runs their work against the open library. A
 * read copies the library's shared pointers under the short lock, borrows a pooled connection and
 * works inside one transaction, so it does not hold the short lock while it queries. A write holds
 * the writer lock for the whole work and then rebuilds the library status under the short lock.
 * The two locks are never nested here, and library failures leave as IpcError.
 */
#include "app/ipc/BookFrame.h"

#include <cstdint>

#include "app/library/Open.h"
#include "library/Library.h"
#include "library/Pool.h"
#include "library/Schema.h"

namespace app::ipc {

using library::LibraryError;
using library::LibResult;

platform::Result<void, Reject> require_main_window(const Call& call) { return call.guard(WindowKind::Main); }

namespace {

// For key `id` of command `open` with the value 1.5, the full text reads: invalid args `id` for
// command `open`: invalid type: 1.5, expected i64.
Reject arg_refusal(const Call& call, std::string_view key, const std::string& reason)
{
    return Reject("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason);
}

// The pointer leads into the call's own arguments, so the call must outlive it. A bytes payload
// and a JSON value that is not an object are both answered as a missing key; a null member is
// found and left for the type checks to refuse.
platform::Result<const platform::Json*, Reject> find_arg(const Call& call, std::string_view key)
{
    const auto* args = std::get_if<platform::Json>(&call.arguments);
    if (args && args->is_object())
        if (auto it = args->find(key); it != args->end())
            return &*it;
    return platform::err(arg_refusal(call, key, "command " + call.command + " missing required key " + std::string(key)));
}

platform::Result<int64_t, std::string> read_int64(const platform::Json& v)
{
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // too. 9223372036854775808, one above INT64_MAX, would otherwise be converted to a negative
    // number.
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return platform::err("invalid value: integer `" + v.dump() + "`, expected i64");
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer())
        return v.get<int64_t>();
    // Fractions end here, and so does 3.0, which JSON parsing stores as a floating-point number.
    return platform::err("invalid type: " + v.dump() + ", expected i64");
}

} // namespace

platform::Result<int64_t, Reject> int64_arg(const Call& call, std::string_view key)
{
    const platform::Json* v = ZB_TRY(find_arg(call, key));
    auto n = read_int64(*v);
    if (!n)
        return platform::err(arg_refusal(call, key, n.error()));
    return *n;
}

platform::Result<std::string, Reject> string_arg(const Call& call, std::string_view key)
{
    const platform::Json* v = ZB_TRY(find_arg(call, key));
    if (!v->is_string())
        return platform::err(arg_refusal(call, key, "invalid type: " + v->dump() + ", expected a string"));
    return v->get<std::string>();
}

platform::Result<std::vector<int64_t>, Reject> int64_list_arg(const Call& call, std::string_view key)
{
    const platform::Json* v = ZB_TRY(find_arg(call, key));
    if (!v->is_array())
        return platform::err(arg_refusal(call, key, "invalid type: " + v->dump() + ", expected a sequence"));
    std::vector<int64_t> out;
    out.reserve(v->size());
    // One bad element refuses the whole list. Order and duplicates are kept, and an empty array
    // gives an empty list.
    for (const auto& e : *v) {
        auto n = read_int64(e);
        if (!n)
            return platform::err(arg_refusal(call, key, n.error()));
        out.push_back(*n);
    }
    return out;
}

namespace {

struct HeldLibrary {
    std::shared_ptr<lib_open::OpenLibrary> open;
    std::shared_ptr<library::LibraryPool> pool;
};

// Taken under the short lock, as closing a library happens under it too; the
// pool copy keeps its folder and connections for this command even when the
// library closes meanwhile.
std::optional<HeldLibrary> hold_open_library(AppHandle& app)
{
    auto& s = lib_open::library_state(app);
    std::lock_guard g(s.main);
    if (!s.current.open)
        return std::nullopt;
    HeldLibrary held { s.current.open, nullptr };
    held.pool = library::library_pool(held.open->handle);
    return held;
}

LibResult<void> run_in_transaction(library::LibraryPool& pool, library::sql::Connection& c, const ReadWork& work)
{
    // A deferred transaction takes its snapshot at the first read, so the schema probe and the
    // work's queries see the same state of the database.
    if (auto b = c.exec("BEGIN DEFERRED"); !b)
        return platform::err(LibraryError(b.error()));
    const library::SchemaFeatures* features = pool.features(c);
    if (!features) {
        // The pool keeps no failed probe; probing here gives its error.
        auto probed = library::probe_schema_features(c);
        if (!probed)
            return platform::err(std::move(probed).error());
        // Even when this second probe succeeds the command fails, since there is still no features
        // pointer to build the context from.
        return platform::err(LibraryError::internal("the schema could not be probed"));
    }
    ReadContext cx(c, features, &pool.collator_cache());
    auto outcome = work(cx);
    // A failed COMMIT hides the work's own outcome, even when that was an error too.
    if (auto cm = c.exec("COMMIT"); !cm)
        return platform::err(LibraryError(cm.error()));
    return outcome;
}

} // namespace

FrameResult<void> library_read_frame(AppHandle& app, const ReadWork& work)
{
    return library_read_frame_pooled(app, [&](ReadContext& cx, const std::shared_ptr<library::LibraryPool>&) { return work(cx); });
}

FrameResult<void> library_read_frame_pooled(AppHandle& app, const PooledReadWork& work)
{
    auto held = hold_open_library(app);
    if (!held)
        return platform::err(lib_open::library_not_open_error());
    auto conn = library::library_pool_get(held->pool);
    if (!conn)
        return platform::err(lib_open::into_ipc_error(conn.error()));
    // An early return or a failed COMMIT can leave the transaction open. It is rolled back before
    // the connection goes back to the pool, as the next borrower's BEGIN would fail inside it.
    auto outcome = run_in_transaction(*held->pool, **conn, [&](ReadContext& cx) { return work(cx, held->pool); });
    (*conn)->rollback_if_open();
    // Handed back before the outcome is looked at, so failed work does not cost the pool a
    // connection.
    library::library_pool_return(*held->pool, std::move(*conn));
    if (!outcome)
        return platform::err(lib_open::into_ipc_error(outcome.error()));
    return {};
}

FrameResult<void> library_write_frame(AppHandle& app, const std::function<LibResult<void>(library::LibraryHandle&)>& work)
{
    auto& s = lib_open::library_state(app);
    auto lib = s.open_library();
    if (!lib)
        return platform::err(lib_open::library_not_open_error());
    LibResult<void> outcome;
    {
        // The inner scope ends the writer lock before the short lock is taken below.
        auto w = lib_open::hold_writer(*lib);
        if (!w)
            return platform::err(lib_open::library_not_open_error());
        outcome = work(lib->handle);
    }
    // The short lock comes before the writer lock everywhere else, so the
    // status is rebuilt right after the writer lock is let go.
    {
        std::lock_guard g(s.main);
        // The library may have been closed between the two locks, so it is looked up again.
        if (s.current.open)
            lib_open::build_library_status(s);
    }
    // Reported only now, so the status is rebuilt after failed work as well.
    if (!outcome)
        return platform::err(lib_open::into_ipc_error(outcome.error()));
    return {};
}

} // namespace app::ipc
