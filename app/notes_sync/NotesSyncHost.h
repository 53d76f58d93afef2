#pragma once
// What notes sync needs of the open library. The library-open code
// implements it and registers one NotesSyncHost at start-up; tests use a fake.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ipc/AppHandle.h"

namespace library {
class LibraryPool;
}

namespace app::notes_sync {

class NotesSyncLibrary {
public:
    virtual ~NotesSyncLibrary() = default;
    // From a copy of the current library status: its uid, present only while a
    // library is open and its uid is known, and the library folder it names.
    virtual std::optional<std::string> uid() = 0;
    virtual std::optional<std::filesystem::path> folder() = 0;
    // The open library's pool of read connections; none while none is open.
    virtual std::shared_ptr<library::LibraryPool> pool() = 0;
};

struct NotesSyncHost {
    std::filesystem::path data_dir; // the folder of settings.json
    std::shared_ptr<NotesSyncLibrary> library;
};

// A missing host is a programming error that stops the program.
NotesSyncHost& notes_sync_host(ipc::AppHandle& app);

} // namespace app::notes_sync
