#pragma once
// Downloading a release and keeping it on disk ("package" and
// "manifest.json" in the updates folder) until it is installed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/ipc/AppHandle.h"
#include "app/updates/UpdateStatus.h"
#include "app/updates/Updater.h"
#include "app/updates/UpdatesState.h"

namespace app::updates {

inline constexpr const char* kPackageName = "package";
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kKeptSizeKey = "zolvabooksKeptSize";
inline constexpr std::chrono::milliseconds kProgressEvery { 150 };

struct ReleaseExtras {
    ReleaseNotes notes;
    std::int64_t size = 0;
};

ReleaseExtras read_release_extras(const Release& release);

// The next note line: trimmed, leading "*", "-" and bullets removed; empty
// lines skipped. Nothing at the end.
std::optional<std::string> next_note_line(std::string_view& lines);

// One progress status per interval however fast the pieces arrive.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::chrono::steady_clock::time_point start)
        : m_last(start)
    {
    }
    bool due(std::chrono::steady_clock::time_point now)
    {
        if (now - m_last < kProgressEvery)
            return false;
        m_last = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point m_last;
};

// Ends in ready, check_failed or failed; never reports to a caller.
void download_and_keep_update(ipc::AppHandle& app, const Release& release);

// Start-up: the kept release with "ready", or nothing with "idle" (the
// folder then removed).
std::pair<std::optional<Release>, UpdateStatus> restore_kept_update(
    ipc::AppHandle& app, const Path& dir, std::uint64_t good);

void remove_updates_folder(const Path& dir);

} // namespace app::updates
