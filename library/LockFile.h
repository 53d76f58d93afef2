#pragma once
// The library lock: "library.lock" in the data folder, held with an open file
// description lock by the writing process and carrying a JSON record with a
// heartbeat, so that a lock left behind by a dead holder can be taken over.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

inline constexpr uint64_t LOCK_STALE_SECONDS = 900;
inline constexpr uint64_t LOCK_HEARTBEAT_SECONDS = 300;

struct LockInfo {
    std::string computer;
    std::string session;
    uint32_t pid = 0;
    std::string app_version;
    std::string started_at;
    std::string heartbeat_at;
    uint64_t heartbeat_unix = 0;

    bool operator==(const LockInfo&) const = default;
};

std::string lock_info_json(const LockInfo& info);
std::optional<LockInfo> parse_lock_info(std::string_view text);
std::optional<LockInfo> read_lock_info(const std::filesystem::path& path);

// HOSTNAME, else the kernel's host name: every computer must name itself
// differently, or a lock on a shared folder is taken over at once.
std::string current_computer_name();

class LibraryLock {
public:
    LibraryLock() = default;
    LibraryLock(std::filesystem::path path, int fd, LockInfo info);
    ~LibraryLock();
    LibraryLock(LibraryLock&& other) noexcept;
    LibraryLock& operator=(LibraryLock&& other) noexcept;

    const std::filesystem::path& path() const { return m_path; }
    const LockInfo& info() const { return m_info; }
    LockInfo& info() { return m_info; }
    int fd() const { return m_fd; }
    bool held() const { return m_fd >= 0; }
    // Another session wrote its own record into the file; leave it alone.
    bool taken_over() const { return m_taken_over; }
    void mark_taken_over() { m_taken_over = true; }

private:
    friend void release_library_lock(LibraryLock& lock);

    std::filesystem::path m_path;
    int m_fd = -1;
    LockInfo m_info;
    bool m_taken_over = false;
};

// The lock shared by a library handle and the heartbeat thread.
struct SharedLock {
    std::mutex mutex;
    LibraryLock lock;
    std::atomic<bool> taken_over { false };
};

[[nodiscard]] LibResult<LibraryLock> acquire_library_lock(const std::filesystem::path& path, bool force,
    const std::string& app_version, const Clock& clock = system_clock());
[[nodiscard]] LibResult<void> write_lock_info(LibraryLock& lock);
// Empties and closes the file; never fails. A taken-over file is only closed.
void release_library_lock(LibraryLock& lock);

enum class Heartbeat { beat, taken_over };

// One heartbeat: re-reads the file first, and when another session's record
// stands there marks the lock taken over instead of writing.
[[nodiscard]] LibResult<Heartbeat> beat_library_lock(SharedLock& shared, const Clock& clock = system_clock());

} // namespace library
