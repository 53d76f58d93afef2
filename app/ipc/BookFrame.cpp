#include "app/ipc/BookFrame.h"

#include "app/library/Open.h"
#include "library/Library.h"
#include "library/Pool.h"
#include "library/Schema.h"

namespace app::ipc {

using library::LibraryError;
using library::LibResult;

platform::Result<void, Reject> require_main_window(const Call &call) {
  return call.guard(WindowKind::Main);
}

namespace {

struct HeldLibrary {
  std::shared_ptr<lib_open::OpenLibrary> open;
  std::shared_ptr<library::LibraryPool> pool;
};

// Taken under the short lock, as closing a library happens under it too; the
// pool copy keeps its folder and connections for this command even when the
// library closes meanwhile.
std::optional<HeldLibrary> hold_open_library(AppHandle &app) {
  auto &s = lib_open::library_state(app);
  std::lock_guard g(s.main);
  if (!s.current.open)
    return std::nullopt;
  HeldLibrary held{s.current.open, nullptr};
  held.pool = library::library_pool(held.open->handle);
  return held;
}

LibResult<void> run_in_transaction(library::LibraryPool &pool,
                                   library::sql::Connection &c,
                                   const ReadWork &work) {
  if (auto b = c.exec("BEGIN DEFERRED"); !b)
    return platform::err(LibraryError(b.error()));
  const library::SchemaFeatures *features = pool.features(c);
  if (!features) {
    // The pool keeps no failed probe; probing here gives its error.
    auto probed = library::probe_schema_features(c);
    if (!probed)
      return platform::err(std::move(probed).error());
    return platform::err(
        LibraryError::internal("the schema could not be probed"));
  }
  ReadContext cx(c, features, &pool.collator_cache());
  auto outcome = work(cx);
  if (auto cm = c.exec("COMMIT"); !cm)
    return platform::err(LibraryError(cm.error()));
  return outcome;
}

} // namespace

FrameResult<void> library_read_frame(AppHandle &app, const ReadWork &work) {
  auto held = hold_open_library(app);
  if (!held)
    return platform::err(lib_open::library_not_open_error());
  auto conn = library::library_pool_get(held->pool);
  if (!conn)
    return platform::err(lib_open::into_ipc_error(conn.error()));
  auto outcome = run_in_transaction(*held->pool, **conn, work);
  (*conn)->rollback_if_open();
  library::library_pool_return(*held->pool, std::move(*conn));
  if (!outcome)
    return platform::err(lib_open::into_ipc_error(outcome.error()));
  return {};
}

FrameResult<void> library_write_frame(
    AppHandle &app,
    const std::function<LibResult<void>(library::LibraryHandle &)> &work) {
  auto &s = lib_open::library_state(app);
  auto lib = s.open_library();
  if (!lib)
    return platform::err(lib_open::library_not_open_error());
  LibResult<void> outcome;
  {
    auto w = lib_open::hold_writer(*lib);
    if (!w)
      return platform::err(lib_open::library_not_open_error());
    outcome = work(lib->handle);
  }
  // The short lock comes before the writer lock everywhere else, so the
  // status is rebuilt right after the writer lock is let go.
  {
    std::lock_guard g(s.main);
    if (s.current.open)
      lib_open::build_library_status(s);
  }
  if (!outcome)
    return platform::err(lib_open::into_ipc_error(outcome.error()));
  return {};
}

} // namespace app::ipc
