#pragma once
// Process-wide facts settled by the set-up step: where the files live.

#include <filesystem>
#include <string>

namespace app::lib {

struct AppState {
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path default_library_dir;
    bool data_dir_overridden = false;
    bool data_dir_ready = false;
};

// Set once by the set-up step; "2.4.0" until then.
void set_app_version(std::string version);
std::string app_version();

} // namespace app::lib
