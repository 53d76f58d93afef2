/*
 * Opens a library folder, keeps the state of its handle and reads or writes its settings. A
 * writable open takes the lock first, inspects the database through a read-only connection, and
 * only then configures a writer, migrates and resumes interrupted work. A read-only open, or one
 * that finds a newer schema, ends on a separate path that holds no lock. Code that changes the
 * library asks require_writable, which combines the handle's fixed cause with the lock's takeover
 * flag.
 */
#include "library/Library.h"

#include "library/Backup.h"
#include "library/Files.h"
#include "library/KillPoint.h"
#include "library/Recovery.h"
#include "library/SortKeys.h"
#include "library/TextFunctions.h"
#include "library/Timestamp.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

std::optional<OpenMode> parse_open_mode(std::string_view w)
{
    if (w == "normal")
        return OpenMode::normal;
    if (w == "read_only")
        return OpenMode::read_only;
    if (w == "take_over")
        return OpenMode::take_over;
    return std::nullopt;
}

// The takeover flag can change while the library is open, so the answer must not be kept for
// later. Handles opened read-only have no lock, hence the null test.
bool LibraryHandle::read_only() const { return cause.kind != ReadOnlyCause::none || (lock && lock->taken_over.load()); }

// A stored cause takes precedence over a takeover. A writable handle gives an empty string.
std::string LibraryHandle::read_only_reason() const
{
    switch (cause.kind) {
    case ReadOnlyCause::requested:
        return "opened read-only";
    case ReadOnlyCause::newer_schema:
        return "schema " + std::to_string(cause.found) + ", this app knows " + std::to_string(cause.known);
    case ReadOnlyCause::reason:
        return cause.text;
    case ReadOnlyCause::none:
        break;
    }
    if (lock && lock->taken_over.load())
        return "another session took the library over";
    return {};
}

LibResult<void> require_writable(const LibraryHandle& h)
{
    if (h.read_only())
        return platform::err(LibraryError(ErrorKind::read_only));
    return {};
}

// The pool is made on first use, under the mutex, so two threads cannot create two. The shared
// pointer keeps it alive for a borrower after the handle has let go of its own.
std::shared_ptr<LibraryPool> library_pool(LibraryHandle& h)
{
    std::lock_guard lock(*h.pool_mutex);
    if (!h.pool)
        h.pool = new_library_pool(h.folder);
    return h.pool;
}

LibResult<PooledConnection> borrow_reader(LibraryHandle& h) { return library_pool_get(library_pool(h)); }

// The writer closes before the lock is dropped, so no other session can take the library while
// this connection is still open. The pool is reset under the same mutex that library_pool uses.
void release_library_handle(LibraryHandle& h)
{
    h.folder.clear();
    h.app_version.clear();
    h.writer.close();
    h.lock.reset();
    h.snapshot.shared.reset();
    h.placeholders.reset();
    {
        std::lock_guard lock(*h.pool_mutex);
        h.pool.reset();
    }
    h.undo.clear();
}

// A key without a row gives an empty optional, not an error, so callers supply their own default.
LibResult<std::optional<std::string>> read_library_setting(sql::Connection& c, std::string_view key)
{
    return ZB_TRY(sql::query_text(c, "SELECT value FROM settings WHERE key = ?1", key));
}

sql::SqlResult<void> write_library_setting(sql::Connection& c, std::string_view key, std::string_view value)
{
    return sql::execute(c, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)", key, value);
}

sql::SqlResult<void> write_two_library_settings(sql::Connection& c, std::string_view k1, std::string_view v1,
    std::string_view k2, std::string_view v2)
{
    return sql::execute(c, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2), (?3, ?4)", k1, v1, k2, v2);
}

// Unlike a setting, the uid must exist; init_library_meta writes it at the first writable open.
LibResult<std::string> read_library_uid(sql::Connection& c)
{
    auto v = ZB_TRY(sql::query_text(c, "SELECT value FROM meta WHERE key = 'library_uid'"));
    if (!v)
        return platform::err(LibraryError(sql::no_row_error()));
    return *v;
}

// Both names are needed. If either is absent or cannot be read, the placeholders are cleared and
// the open goes on.
void read_placeholder_names(LibraryHandle& h)
{
    auto a = read_library_setting(h.writer, "unknown_author_name");
    auto t = read_library_setting(h.writer, "untitled_name");
    if (a && t && *a && *t)
        h.placeholders = file_name_placeholders(**a, **t);
    else
        h.placeholders.reset();
}

LibResult<bool> read_mcp_share_text(LibraryHandle& h)
{
    // Only the exact value "1" switches this on; a missing row counts as off.
    auto v = ZB_TRY(sql::query_text(h.writer, "SELECT value FROM settings WHERE key = 'mcp_share_text'"));
    return v && *v == "1";
}

LibResult<void> set_mcp_share_text(LibraryHandle& h, bool on)
{
    ZB_TRY(require_writable(h));
    ZB_TRY(sql::execute(h.writer,
        "INSERT INTO settings(key, value) VALUES ('mcp_share_text', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        on ? "1" : "0"));
    return {};
}

// SQLite keeps registered functions per connection, not in the file, so this has to run again on a
// new connection.
LibResult<void> apply_library_sort_language(sql::Connection& c)
{
    auto tag = ZB_TRY(read_library_setting(c, "sort_language")).value_or("en");
    return register_sort_functions(c, tag);
}

// Returns true if the keys were rewritten. The default "en" must match the one in
// apply_library_sort_language, or keys and functions would follow different languages.
LibResult<bool> ensure_sort_keys_current(sql::Connection& c)
{
    auto tag = ZB_TRY(read_library_setting(c, "sort_language")).value_or("en");
    if (ZB_TRY(sort_keys_match(c, tag)))
        return false;
    ZB_TRY(rewrite_sort_keys(c, tag));
    return true;
}

void switch_to_read_only(LibraryHandle& h, std::string reason)
{
    (void)set_connection_pragma(h.writer, "query_only", "ON");
    h.cause = ReadOnlyCause { ReadOnlyCause::reason, h.schema_found, h.schema_known, std::move(reason) };
}

// Looks only at the folder's direct entries and counts the files it really removed. A folder that
// cannot be opened gives 0.
std::size_t sweep_library_temp_files(const fs::path& folder, int64_t min_age_seconds)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    std::size_t deleted = 0;
    const int64_t now_ms = ticks_to_unix_ms(system_ticks());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        // Set-aside copies are skipped even when their names also begin with the temporary prefix,
        // because recover_aside_files deals with them.
        if (name.rfind(TEMP_FILE_PREFIX, 0) != 0 || name.rfind(ASIDE_PREFIX, 0) == 0)
            continue;
        PathFacts f = examine(it->path());
        if (!f.regular)
            continue;
        int64_t age_ms = now_ms - f.mtime_ms;
        // With a minimum of 60 seconds, a file 59,999 ms old stays and one of 60,000 ms goes. A
        // negative age means a modification time in the future, which would otherwise protect the
        // file until the clock caught up.
        if (age_ms >= min_age_seconds * 1000 || age_ms < 0) {
            if (::unlink(it->path().c_str()) == 0)
                ++deleted;
        }
    }
    return deleted;
}

// Must run on the writer before any schema work, since nearly all of these settings belong to the
// connection and are lost when it closes.
LibResult<void> configure_writer_connection(sql::Connection& c)
{
    ZB_TRY(set_busy_timeout(c, BUSY_TIMEOUT_MS));
    // Debian's SQLite lets triggers write the FTS5 index only with a trusted
    // schema; the defensive flag and the trigger and view check make up for it.
    int on = 1;
    if (int rc = sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, &on); rc != SQLITE_OK)
        return platform::err(LibraryError(c.error_of(rc)));
    {
        auto st = ZB_TRY(c.prepare("PRAGMA journal_mode = WAL"));
        ZB_TRY(st.step());
    }
    ZB_TRY(set_connection_pragma(c, "synchronous", "FULL"));
    // SQLite does not enforce foreign keys by default, so each writer has to switch them on.
    ZB_TRY(set_connection_pragma(c, "foreign_keys", "ON"));
    ZB_TRY(set_connection_pragma(c, "trusted_schema", "ON"));
    // A negative cache size is in KiB, so -16384 means 16 MiB.
    ZB_TRY(set_connection_pragma(c, "cache_size", int64_t { -16384 }));
    // Statement journals (every statement that fires the search triggers has
    // one) stay in memory instead of temporary files.
    ZB_TRY(set_connection_pragma(c, "temp_store", "MEMORY"));
    c.set_cache_capacity(64);
    ZB_TRY(register_text_functions(c));
    return {};
}

// Can run at each writable open: the uid and creation data are written only once, and only
// last_app_version is replaced each time.
LibResult<void> init_library_meta(LibraryHandle& h, const std::optional<LibraryNames>& names, const Clock& clock)
{
    const std::string now = now_text(clock);
    return in_transaction(h.writer, [&]() -> LibResult<void> {
        auto uid = ZB_TRY(sql::query_text(h.writer, "SELECT value FROM meta WHERE key = 'library_uid'"));
        if (!uid) {
            ZB_TRY(sql::execute(h.writer,
                "INSERT INTO meta(key, value) VALUES ('library_uid', ?1), ('created_at', ?2), ('created_by_app', ?3)",
                random_hex(16), now, h.app_version));
            // Set only together with a new uid, so an existing library that lacks this setting is
            // not switched on unasked.
            ZB_TRY(sql::execute(h.writer, "INSERT OR IGNORE INTO settings(key, value) VALUES ('keep_in_order', '1')"));
        }
        if (names)
            ZB_TRY(sql::execute(h.writer,
                "INSERT OR IGNORE INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)",
                names->unknown_author, names->untitled));
        ZB_TRY(sql::execute(h.writer,
            "INSERT INTO meta(key, value) VALUES ('last_app_version', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            h.app_version));
        return {};
    });
}

namespace {

struct Inspection {
    int64_t version = 0;
};

// Uses a read-only connection, so a database that turns out to belong to another program is not
// changed by looking at it.
LibResult<Inspection> inspect_database(const fs::path& db)
{
    auto c = ZB_TRY(open_read_only_connection(db));
    ZB_TRY(set_busy_timeout(c, BUSY_TIMEOUT_MS));
    // An error with no more specific kind means here that the file cannot be read as a database,
    // so it is reported as corrupt. Specific kinds are kept.
    auto corrupt = [](const sql::SqlError& e) {
        LibraryError m = map_sqlite_error(e);
        if (m.kind == ErrorKind::internal)
            m.kind = ErrorKind::corrupt;
        return m;
    };
    auto app = sql::query_i64(c, "PRAGMA application_id");
    if (!app)
        return platform::err(corrupt(app.error()));
    auto ver = sql::query_i64(c, "PRAGMA user_version");
    if (!ver)
        return platform::err(corrupt(ver.error()));
    auto objects = sql::query_i64(c, "SELECT count(*) FROM sqlite_master");
    if (!objects)
        return platform::err(corrupt(objects.error()));
    int32_t app_id = static_cast<int32_t>(app->value_or(0));
    int64_t version = ver->value_or(0);
    // If either number is set, the application id must match. If both are 0, the file counts as
    // new only while it has no schema objects; with tables in it, it belongs to another program.
    if (app_id != 0 || version != 0) {
        if (app_id != APPLICATION_ID)
            return platform::err(LibraryError(ErrorKind::foreign));
    } else if (objects->value_or(0) != 0) {
        return platform::err(LibraryError(ErrorKind::foreign));
    }
    return Inspection { version };
}

// Call only with the library lock held: the minimum age of 0 also removes temporary files written
// a moment ago. The trash folder itself disappears only if the unlinks left it empty.
void sweep_data_folder(const fs::path& data)
{
    sweep_library_temp_files(data, 0);
    sweep_library_temp_files(data / "backups", 0);
    std::error_code ec;
    for (fs::directory_iterator it(data / "covers", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (examine(it->path()).directory)
            sweep_library_temp_files(it->path(), 0);
    ec.clear();
    const fs::path trash = data / "trash";
    for (fs::directory_iterator it(trash, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ::unlink(it->path().c_str());
    ::rmdir(trash.c_str());
}

LibResult<LibraryHandle> open_read_only_handle(const fs::path& folder, const std::string& app_version, const fs::path& db,
    int64_t found)
{
    // Version 0 is an empty database, which cannot be set up without writing.
    if (found == 0)
        return platform::err(LibraryError(ErrorKind::not_a_library));
    auto c = ZB_TRY(open_read_only_connection(db));
    ZB_TRY(set_busy_timeout(c, BUSY_TIMEOUT_MS));
    ZB_TRY(set_connection_pragma(c, "query_only", "ON"));
    // This connection does not fire the search triggers, so it can do without the trusted schema
    // that the writer needs.
    ZB_TRY(set_connection_pragma(c, "trusted_schema", "OFF"));
    LibraryHandle h;
    h.folder = folder;
    h.app_version = app_version;
    // A newer schema is named as the cause even if read-only was requested, because it would also
    // prevent a writable open.
    h.cause.kind = found > SCHEMA_VERSION ? ReadOnlyCause::newer_schema : ReadOnlyCause::requested;
    h.cause.found = found;
    h.cause.known = SCHEMA_VERSION;
    h.schema_found = found;
    h.schema_known = SCHEMA_VERSION;
    h.writer = std::move(c);
    read_placeholder_names(h);
    return h;
}

} // namespace

LibResult<LibraryHandle> open_library_db(const fs::path& folder, const std::string& app_version, OpenMode mode,
    const std::optional<LibraryNames>& names, const Clock& clock)
{
    const fs::path data = folder / DATA_FOLDER;
    const fs::path db = data / "library.sqlite";

    std::shared_ptr<SharedLock> shared;
    // The lock comes before the sweep and before the database is looked at, so no other session is
    // at work in the folder meanwhile.
    if (mode != OpenMode::read_only) {
        auto lock = ZB_TRY(acquire_library_lock(data / "library.lock", mode == OpenMode::take_over, app_version, clock));
        shared = std::make_shared<SharedLock>();
        shared->lock = std::move(lock);
        sweep_data_folder(data);
    }
    // From here on a failure drops `shared`, which empties and closes the lock
    // file after the connections opened so far have closed.

    int64_t found = 0;
    struct stat st {};
    // Without a database file a writable open goes on with version 0, and the full set of
    // migrations creates the schema.
    if (::stat(db.c_str(), &st) != 0) {
        if (mode == OpenMode::read_only)
            return platform::err(LibraryError(ErrorKind::not_a_library));
    } else {
        found = ZB_TRY(inspect_database(db)).version;
        if (mode == OpenMode::read_only || found > SCHEMA_VERSION) {
            // This handle will not write, so the lock is given back before the read-only
            // connection opens.
            shared.reset();
            return open_read_only_handle(folder, app_version, db, found);
        }
    }

    // NOMUTEX leaves the connection without a lock of its own, so two threads must not use it at
    // the same time.
    auto writer = ZB_TRY(sql::Connection::open(db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
    ZB_TRY(configure_writer_connection(writer));

    if (found >= 1) {
        // A library of another origin must not run its own triggers here.
        ZB_TRY(check_schema_objects(writer, found));
    }
    if (found >= 1 && found < SCHEMA_VERSION) {
        // The check comes first so that a damaged database is neither backed up as a good copy nor
        // migrated. The backup has to be complete before the first migration step.
        ZB_TRY(quick_check_ok(writer));
        ZB_TRY(backup_before_migration(writer, data, found, clock));
        kill_point("open.before_migration");
    }
    // A new library comes here directly from version 0, with nothing to back up. The schema
    // objects are then checked against the current version.
    if (found < SCHEMA_VERSION) {
        ZB_TRY(run_migrations(writer, found, migration_steps()));
        ZB_TRY(check_schema_objects(writer, SCHEMA_VERSION));
    }
    ZB_TRY(ensure_live_indexes(writer));
    // The sort functions are registered before the keys are compared and perhaps rewritten in the
    // same language.
    ZB_TRY(apply_library_sort_language(writer));
    ZB_TRY(ensure_sort_keys_current(writer));

    LibraryHandle h;
    h.folder = folder;
    h.app_version = app_version;
    // A snapshot is due after a migration, or when none exists yet, as in a new library.
    h.snapshot.due = (found >= 1 && found < SCHEMA_VERSION) || !examine(data / "metadata.json.gz", true).exists;
    h.writer = std::move(writer);
    h.lock = std::move(shared);

    // From here on the handle owns both writer and lock, so a failure releases it explicitly to
    // close them in the right order.
    if (auto r = init_library_meta(h, names, clock); !r) {
        release_library_handle(h);
        return platform::err(std::move(r).error());
    }
    // Must come after init_library_meta, which may have just stored the names, and before renames
    // resume, because planning a path takes the placeholders from the handle.
    read_placeholder_names(h);
    if (auto r = finish_interrupted_renames(h, clock); !r) {
        release_library_handle(h);
        return platform::err(std::move(r).error());
    }
    if (auto r = mark_jobs_interrupted(h); !r) {
        release_library_handle(h);
        return platform::err(std::move(r).error());
    }
    // A failed recovery is only logged, so copies that cannot be restored do not keep the user out
    // of the library.
    if (auto r = recover_aside_files(h.writer, h.folder); !r)
        std::fprintf(stderr, "set-aside copies: %s\n", display_library_error(r.error()).c_str());
    clean_stray_copies(h, clock);
    return h;
}

} // namespace library
