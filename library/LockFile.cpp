/*
 * Guards a library with two layers: an OS lock on the open lock file, and JSON inside it that
 * names the holder and its last heartbeat. Acquiring reads the old details, takes the OS lock,
 * judges any leftover details and then writes its own. Later beats compare the session on disk
 * with their own before refreshing the heartbeat, and stop for good once another session appears.
 * Release empties the file unless the lock was taken over, so details found by the next opener
 * mean the last session did not end normally or is still running elsewhere.
 */
#include "library/LockFile.h"

#include "library/Files.h"
#include "platform/Json.h"
#include "textkey/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace library {

namespace {

std::error_code os_error() { return std::error_code(errno, std::system_category()); }

// An open file description lock belongs to this open file, not to the process, so read_lock_info
// can open and close the same path without dropping it. Length 0 covers the whole file, and the
// call fails at once instead of waiting.
bool try_ofd_lock(int fd)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Reads by explicit offset, leaving the file position alone. Gives nothing on a read error or once
// the text passes 1 MiB.
std::optional<std::string> read_all(int fd)
{
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        ssize_t r = ::pread(fd, buf, sizeof buf, at);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (r == 0)
            return out;
        out.append(buf, static_cast<std::size_t>(r));
        at += r;
        if (out.size() > (1 << 20))
            return std::nullopt;
    }
}

LockInfo fresh_info(const std::string& computer, const std::string& app_version, const Clock& clock)
{
    uint64_t now = clock();
    LockInfo info;
    info.computer = computer;
    // The random session id is what beat_library_lock uses to tell its own file contents from
    // another session's.
    info.session = random_hex(16);
    info.pid = static_cast<uint32_t>(::getpid());
    info.app_version = app_version;
    info.started_at = format_utc_timestamp(now);
    info.heartbeat_at = info.started_at;
    info.heartbeat_unix = ticks_to_unix_seconds(now);
    return info;
}

} // namespace

std::string lock_info_json(const LockInfo& i)
{
    platform::OrderedJson j;
    j["computer"] = i.computer;
    j["session"] = i.session;
    j["pid"] = i.pid;
    j["app_version"] = i.app_version;
    j["started_at"] = i.started_at;
    j["heartbeat_at"] = i.heartbeat_at;
    j["heartbeat_unix"] = i.heartbeat_unix;
    return j.dump(2);
}

// All seven fields must be present with the right type, or the whole text is rejected. A negative
// number is not unsigned and fails too; the pid limit makes the later narrowing lossless.
std::optional<LockInfo> parse_lock_info(std::string_view text)
{
    auto parsed = platform::json_read_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& j = *parsed;
    auto str = [&](const char* k) -> const platform::Json* {
        auto it = j.find(k);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    auto uint = [&](const char* k, uint64_t max) -> std::optional<uint64_t> {
        auto it = j.find(k);
        if (it == j.end() || !it->is_number_unsigned())
            return std::nullopt;
        uint64_t v = it->get<uint64_t>();
        if (v > max)
            return std::nullopt;
        return v;
    };
    const auto *computer = str("computer"), *session = str("session"), *app = str("app_version"),
               *started = str("started_at"), *beat = str("heartbeat_at");
    auto pid = uint("pid", UINT32_MAX);
    auto unix_s = uint("heartbeat_unix", UINT64_MAX);
    if (!computer || !session || !app || !started || !beat || !pid || !unix_s)
        return std::nullopt;
    return LockInfo { computer->get<std::string>(), session->get<std::string>(), static_cast<uint32_t>(*pid),
        app->get<std::string>(), started->get<std::string>(), beat->get<std::string>(), *unix_s };
}

// A missing file, a failed read and unparsable text all give the same empty result.
std::optional<LockInfo> read_lock_info(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto text = read_all(fd);
    ::close(fd);
    if (!text)
        return std::nullopt;
    return parse_lock_info(*text);
}

// The name decides whether a leftover lock counts as this computer's own. The last fallback
// contains random text and differs on each call, so it does not match an earlier lock.
std::string current_computer_name()
{
    if (const char* h = std::getenv("HOSTNAME"); h && *h) {
        std::string name(h);
        if (textkey::is_valid_utf8(name))
            return name;
    }
    // The zeroed buffer and the size reduced by one keep the name terminated even if it is cut
    // short.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0])
        return buf;
    // Never a shared placeholder name: fall back to this machine's identity.
    if (FILE* f = std::fopen("/etc/machine-id", "r")) {
        char id[64] = {};
        std::size_t n = std::fread(id, 1, sizeof id - 1, f);
        std::fclose(f);
        std::string s(id, n);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        if (!s.empty())
            return "machine-" + s;
    }
    return "pid-" + std::to_string(::getpid()) + "-" + random_hex(4);
}

LibraryLock::LibraryLock(std::filesystem::path path, int fd, LockInfo info)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_info(std::move(info))
{
}

LibraryLock::~LibraryLock() { release_library_lock(*this); }

// The source is left with descriptor -1, so its destructor neither empties nor closes the file now
// owned here.
LibraryLock::LibraryLock(LibraryLock&& o) noexcept
    : m_path(std::move(o.m_path))
    , m_fd(std::exchange(o.m_fd, -1))
    , m_info(std::move(o.m_info))
    , m_taken_over(o.m_taken_over)
{
}

LibraryLock& LibraryLock::operator=(LibraryLock&& o) noexcept
{
    if (this != &o) {
        // The lock held so far must be released first, or its descriptor would leak.
        release_library_lock(*this);
        m_path = std::move(o.m_path);
        m_fd = std::exchange(o.m_fd, -1);
        m_info = std::move(o.m_info);
        m_taken_over = o.m_taken_over;
    }
    return *this;
}

LibResult<LibraryLock> acquire_library_lock(const std::filesystem::path& path, bool force,
    const std::string& app_version, const Clock& clock)
{
    const std::string name = current_computer_name();
    // Must be read before write_lock_info replaces the contents with this session's details.
    const std::optional<LockInfo> previous = read_lock_info(path);

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return platform::err(map_io_error(os_error()));
    if (!try_ofd_lock(fd)) {
        // Saved at once, because close may change errno. EAGAIN and EACCES mean someone else holds
        // the lock; other codes are real I/O errors. force does not get past this point.
        int e = errno;
        ::close(fd);
        if (e != EAGAIN && e != EACCES)
            return platform::err(map_io_error(std::error_code(e, std::system_category())));
        LockHolder h;
        // Without readable details the holder is reported as this computer with pid 0.
        h.computer = previous ? previous->computer : name;
        h.pid = previous ? previous->pid : 0;
        h.same_computer = previous ? previous->computer == name : true;
        h.os_held = true;
        return platform::err(LibraryError::locked(std::move(h)));
    }
    // The OS lock is ours, yet details remain. From this computer they are a leftover and are
    // replaced; from another computer they block opening until the heartbeat is stale or force is
    // given.
    if (previous) {
        uint64_t now = clock();
        bool stale = false;
        if (now >= UNIX_EPOCH_TICKS) {
            uint64_t secs = ticks_to_unix_seconds(now);
            // A heartbeat ahead of our clock gives age 0 and counts as fresh, avoiding unsigned
            // wraparound. Heartbeat 1000 at time 1090 gives age 90, which is compared with
            // LOCK_STALE_SECONDS.
            uint64_t age = secs > previous->heartbeat_unix ? secs - previous->heartbeat_unix : 0;
            stale = age >= LOCK_STALE_SECONDS;
        }
        bool same = previous->computer == name;
        if (!force && !stale && !same) {
            ::close(fd);
            return platform::err(LibraryError::locked(LockHolder { previous->computer, previous->pid, false, false }));
        }
    }
    // From here the lock object owns the descriptor, so later exits need no close of their own.
    LibraryLock lock(path, fd, fresh_info(name, app_version, clock));
    if (auto w = write_lock_info(lock); !w) {
        release_library_lock(lock);
        return platform::err(std::move(w).error());
    }
    return lock;
}

LibResult<void> write_lock_info(LibraryLock& lock)
{
    std::string text = lock_info_json(lock.info());
    int fd = lock.fd();
    // Emptied first so that a shorter text leaves no tail of the older one, which would break the
    // strict parse.
    if (::ftruncate(fd, 0) != 0)
        return platform::err(map_io_error(os_error()));
    const char* p = text.data();
    std::size_t left = text.size();
    off_t at = 0;
    // pwrite may store only part of the text, so the loop advances by what was written and retries
    // after a signal.
    while (left > 0) {
        ssize_t w = ::pwrite(fd, p, left, at);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return platform::err(map_io_error(os_error()));
        }
        p += w;
        at += w;
        left -= static_cast<std::size_t>(w);
    }
    if (::fsync(fd) != 0)
        return platform::err(map_io_error(os_error()));
    return {};
}

void release_library_lock(LibraryLock& lock)
{
    if (!lock.held())
        return;
    int fd = lock.fd();
    // After a takeover the contents belong to the other session and must stay. Otherwise the file
    // is emptied before close drops the OS lock, so the next opener finds no details.
    if (!lock.taken_over()) {
        (void)::ftruncate(fd, 0);
        (void)::fsync(fd);
    }
    ::close(fd);
    lock.m_fd = -1;
}

// Runs under the shared mutex. A takeover is final: later beats return early and write nothing.
LibResult<Heartbeat> beat_library_lock(SharedLock& shared, const Clock& clock)
{
    std::lock_guard guard(shared.mutex);
    LibraryLock& lock = shared.lock;
    if (!lock.held() || lock.taken_over())
        return Heartbeat::taken_over;
    // Only a readable file with a different session counts as a takeover; a missing or unparsable
    // one does not, and the beat goes on to write.
    if (auto on_disk = read_lock_info(lock.path()); on_disk && on_disk->session != lock.info().session) {
        lock.mark_taken_over();
        shared.taken_over = true;
        return Heartbeat::taken_over;
    }
    uint64_t now = clock();
    lock.info().heartbeat_at = format_utc_timestamp(now);
    lock.info().heartbeat_unix = ticks_to_unix_seconds(now);
    ZB_TRY(write_lock_info(lock));
    return Heartbeat::beat;
}

} // namespace library
