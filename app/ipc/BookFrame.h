#pragma once
// The frame every book command of the main window runs in: the window check,
// work moved to the blocking pool, and the read frame around it (a pooled
// read connection, one deferred transaction, the library's schema flags).
// Changing commands use the writer form instead.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/Call.h"
#include "app/ipc/IpcError.h"
#include "app/ipc/Runtime.h"
#include "app/library/LibraryState.h"
#include "library/Forward.h"
#include "library/Query.h"
#include "platform/Result.h"

namespace app::ipc {

template <class T> using FrameResult = platform::Result<T, IpcError>;

// The first check of every main-window book command.
platform::Result<void, Reject> require_main_window(const Call& call);

// Strict argument readers: a JSON integer in the signed 64-bit range (no
// fraction, no text), a JSON string, an array of such integers. Refusals are
// the shell's plain-text argument error.
platform::Result<int64_t, Reject> int64_arg(const Call& call, std::string_view key);
platform::Result<std::string, Reject> string_arg(const Call& call, std::string_view key);
platform::Result<std::vector<int64_t>, Reject> int64_list_arg(const Call& call, std::string_view key);

// Runs job on the blocking pool and waits for it; a job that throws becomes
// an internal error with the failure's text.
template <class T> FrameResult<T> run_blocking(std::function<FrameResult<T>()> job)
{
    auto promise = std::make_shared<std::promise<FrameResult<T>>>();
    auto future = promise->get_future();
    Runtime::shared().spawn_blocking([promise, job = std::move(job)]() mutable {
        try {
            promise->set_value(job());
        } catch (const std::exception& ex) {
            promise->set_value(platform::err(ipc_error_new(IpcErrorKind::Internal, std::string("blocking task failed: ") + ex.what())));
        } catch (...) {
            promise->set_value(platform::err(ipc_error_new(IpcErrorKind::Internal, "blocking task failed")));
        }
    });
    return future.get();
}

// What the read work receives: the read connection with the library's schema
// flags and collator cache.
using ReadContext = library::SchemaConn;
using ReadWork = std::function<library::LibResult<void>(ReadContext&)>;

// The read frame itself, on the calling thread: the handle copied under the
// short lock, a pooled reader, BEGIN DEFERRED, the schema flags, the work,
// COMMIT (also after a failed work), ROLLBACK while still in a transaction,
// the connection back to the pool.
FrameResult<void> library_read_frame(AppHandle& app, const ReadWork& work);

// The same frame for work that borrows more readers of the pool its
// connection came from.
using PooledReadWork = std::function<library::LibResult<void>(ReadContext&, const std::shared_ptr<library::LibraryPool>&)>;
FrameResult<void> library_read_frame_pooled(AppHandle& app, const PooledReadWork& work);

template <class T, class F> FrameResult<T> with_library_read_pooled(AppHandle& app, F&& work)
{
    return run_blocking<T>([&app, &work]() -> FrameResult<T> {
        std::optional<T> out;
        ZB_TRY(library_read_frame_pooled(app, [&](ReadContext& cx, const std::shared_ptr<library::LibraryPool>& pool) -> library::LibResult<void> {
            out.emplace(ZB_TRY(work(cx, pool)));
            return {};
        }));
        return std::move(*out);
    });
}

template <class T, class F> FrameResult<T> with_library_read(AppHandle& app, F&& work)
{
    return run_blocking<T>([&app, &work]() -> FrameResult<T> {
        std::optional<T> out;
        ZB_TRY(library_read_frame(app, [&](ReadContext& cx) -> library::LibResult<void> {
            out.emplace(ZB_TRY(work(cx)));
            return {};
        }));
        return std::move(*out);
    });
}

// The writer form's blocking step: the writer lock held for the whole work,
// no library open answered library_not_open, and the library status rebuilt
// before the lock is released whatever the work gave.
FrameResult<void> library_write_frame(AppHandle& app, const std::function<library::LibResult<void>(library::LibraryHandle&)>& work);

template <class T, class F> FrameResult<T> with_library_write(AppHandle& app, F&& work)
{
    return run_blocking<T>([&app, &work]() -> FrameResult<T> {
        std::optional<T> out;
        ZB_TRY(library_write_frame(app, [&](library::LibraryHandle& h) -> library::LibResult<void> {
            out.emplace(ZB_TRY(work(h)));
            return {};
        }));
        return std::move(*out);
    });
}

// A frame result as a command answer.
template <class T> platform::Result<T, Reject> frame_answer(FrameResult<T> r)
{
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    return std::move(r).value();
}

} // namespace app::ipc
