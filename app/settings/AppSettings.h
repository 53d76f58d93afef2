#pragma once
// settings.json in the data folder: the record, its lenient reader and its
// one writer. Settings are never cached: every reader loads the file anew and
// every change is a locked read-modify-write of the whole record.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/settings/Prefs.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::settings {

using Path = std::filesystem::path;

inline constexpr std::uint32_t kSettingsVersion = 1;
inline constexpr std::size_t kMaxPathListEntries = 32;
inline constexpr std::size_t kMaxMapEntries = 256;
inline constexpr std::uint16_t kDefaultCatalogPort = 8085;

struct NotesSyncSettings {
    bool enabled = false;
    std::optional<Path> folder;
    bool frontmatter = true;
    bool groupByAuthor = false;
    bool wikilinks = false;

    bool operator==(const NotesSyncSettings&) const = default;
    bool is_default() const { return *this == NotesSyncSettings {}; }
};

struct LocalCatalogSettings {
    bool enabled = false;
    std::uint16_t port = kDefaultCatalogPort;
    bool authEnabled = false;
    std::string username;
    ContentScope scope = ContentScope::All;

    bool operator==(const LocalCatalogSettings&) const = default;
};

struct AiConsent {
    std::uint32_t accepted = 0;
    std::uint32_t answered = 0;

    bool operator==(const AiConsent&) const = default;
};

struct AppSettings {
    std::uint32_t version = kSettingsVersion;
    std::optional<Path> libraryPath;
    Prefs prefs;
    std::optional<Path> previousLibrary;
    std::optional<Path> inboxFolder;
    std::vector<Path> inboxFolders;
    // Keyed by library uid; std::map keeps byte order of the keys.
    std::map<std::string, std::vector<Path>> inboxByLibrary;
    std::vector<Path> knownLibraries;
    NotesSyncSettings notesSync;
    std::map<std::string, NotesSyncSettings> notesSyncByLibrary;
    std::optional<Path> legacyOwnerPath;
    LocalCatalogSettings localCatalog;
    AiConsent aiConsent;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr const char* kSettingsFileName = "settings.json";

// Reads settings.json in data_dir. Never fails and never writes: a missing or
// unusable file gives the default record.
AppSettings load_app_settings(const Path& data_dir);
// The same rules on text already read (tests, and the reader above).
AppSettings parse_app_settings(std::string_view text);
// Shared with the Prefs reader: a string equal to a scope name, else keep.
void read_content_scope(const platform::Json& v, ContentScope& out);

enum class SaveFailure : std::uint8_t {
    Io, // a file-system error; code holds its category
    NewerVersion, // the stored file belongs to a newer program and stays untouched
    InvalidPath, // a path is not valid UTF-8
};

struct SaveError {
    SaveFailure kind = SaveFailure::Io;
    std::error_code code;
    std::string message;
};

// The settings file's text as written: fixed key order, two-space indent.
platform::Result<std::string, SaveError> settings_file_text(const AppSettings& settings);

// Writes the record through a temporary file and a rename. Only a holder of
// settings_file_lock() may call it. A stored file of a newer version is left
// byte for byte and reported as NewerVersion, so callers never announce values
// that were not stored.
[[nodiscard]] platform::Result<void, SaveError> save_app_settings(const Path& data_dir, const AppSettings& settings);

// The one process-wide lock around every read-modify-write of settings.json.
std::mutex& settings_file_lock();

// The caller protocol in one place: lock, load, change, save, unlock. The
// change sees the loaded record; the result is the record as saved.
[[nodiscard]] platform::Result<AppSettings, SaveError> modify_app_settings(
    const Path& data_dir, const std::function<void(AppSettings&)>& change);

// A path as text for answers and files; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const Path& p);
bool is_valid_utf8(std::string_view s);

} // namespace app::settings
