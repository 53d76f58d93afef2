/*
 * Translates error codes to their wire texts and back. One table of pairs is the single source for
 * both directions: the compiler turns it into a 256-entry array for code to text, and text to code
 * searches the pairs themselves. Everything is constant data, so both functions can be called from
 * several threads without a lock.
 */
#include "app/ipc/AppErrorCode.h"

#include <array>
#include <utility>

namespace app::ipc {

namespace {

using C = AppErrorCode;
// A new code needs a row here, as nothing checks that the enumeration is covered: without one its
// text is empty and no text leads back to it. The order of rows is free as long as codes and texts
// are not repeated. With a repeated code the later text would win in the array; with a repeated
// text the earlier code would win in the search.
constexpr std::pair<C, std::string_view> kTexts[] = {
    { C::DataDirUnavailable, "data_dir_unavailable" },
    { C::ReaderNotFound, "reader_not_found" },
    { C::ReaderForbidden, "reader_forbidden" },
    { C::ReaderTooLarge, "reader_too_large" },
    { C::ReaderCorrupt, "reader_corrupt" },
    { C::ReaderUnsupported, "reader_unsupported" },
    { C::ReaderDrm, "reader_drm" },
    { C::ReaderIo, "reader_io" },
    { C::ReaderSessionUnknown, "reader_session_unknown" },
    { C::ReaderWindowFailed, "reader_window_failed" },
    { C::ReaderLinkRefused, "reader_link_refused" },
    { C::LibraryNotFound, "library_not_found" },
    { C::LibraryNotALibrary, "library_not_a_library" },
    { C::LibraryNotEmpty, "library_not_empty" },
    { C::LibraryLocked, "library_locked" },
    { C::LibraryReadOnly, "library_read_only" },
    { C::LibraryNewerVersion, "library_newer_version" },
    { C::LibraryCorrupt, "library_corrupt" },
    { C::LibraryForeign, "library_foreign" },
    { C::LibraryIo, "library_io" },
    { C::LibraryBackupNotFound, "library_backup_not_found" },
    { C::LibraryNotOpen, "library_not_open" },
    { C::MoveOverlaps, "move_overlaps" },
    { C::MoveNotEmpty, "move_not_empty" },
    { C::MoveNotAFolder, "move_not_a_folder" },
    { C::MoveRunning, "move_running" },
    { C::MoveMismatch, "move_mismatch" },
    { C::MoveNoOldCopy, "move_no_old_copy" },
    { C::MoveImportRunning, "move_import_running" },
    { C::MoveNotSameLibrary, "move_not_same_library" },
    { C::CalibreNotFound, "calibre_not_found" },
    { C::CalibreNotCalibre, "calibre_not_calibre" },
    { C::CalibreDamaged, "calibre_damaged" },
    { C::CalibreBusy, "calibre_busy" },
    { C::CalibreTooLarge, "calibre_too_large" },
    { C::CalibreIo, "calibre_io" },
    { C::CalibreInsideLibrary, "calibre_inside_library" },
    { C::CalibreMigrationOpen, "calibre_migration_open" },
    { C::CoverTooBig, "cover_too_big" },
    { C::CoverUnsupported, "cover_unsupported" },
    { C::CoverDamaged, "cover_damaged" },
    { C::CoverTooManyPixels, "cover_too_many_pixels" },
    { C::ExportInsideLibrary, "export_inside_library" },
    { C::ExportNotAFolder, "export_not_a_folder" },
    { C::ExportFolderGone, "export_folder_gone" },
    { C::ExportPathTooLong, "export_path_too_long" },
    { C::ExportRunning, "export_running" },
    { C::DeviceOtherDrive, "device_other_drive" },
    { C::DeviceSending, "device_sending" },
    { C::DeviceImporting, "device_importing" },
    { C::ReaderHoldsLibrary, "reader_holds_library" },
    { C::ImportOpen, "import_open" },
    { C::ReaderNoRoom, "reader_no_room" },
    { C::DeviceNoRoom, "device_no_room" },
    { C::DeviceGone, "device_gone" },
    { C::DeviceLocked, "device_locked" },
    { C::DeviceHeld, "device_held" },
    { C::DeviceStorageGone, "device_storage_gone" },
    { C::DeviceUnfinished, "device_unfinished" },
    { C::AddonOff, "addon_off" },
    { C::SyncNotSetUp, "sync_not_set_up" },
    { C::SyncRunning, "sync_running" },
    { C::SyncSignInRefused, "sync_sign_in_refused" },
    { C::SyncSignInTimedOut, "sync_sign_in_timed_out" },
    { C::SyncSignInFailed, "sync_sign_in_failed" },
    { C::SyncKeychain, "sync_keychain" },
    { C::SyncUnreachable, "sync_unreachable" },
    { C::KindleRunning, "kindle_running" },
    { C::KindleNotReady, "kindle_not_ready" },
    { C::VoiceNoSource, "voice_no_source" },
    { C::VoiceUnsupported, "voice_unsupported" },
    { C::VoiceOffline, "voice_offline" },
    { C::VoiceRedirect, "voice_redirect" },
    { C::VoiceBadFile, "voice_bad_file" },
    { C::VoiceRefused, "voice_refused" },
    { C::VoiceBusy, "voice_busy" },
    { C::VoiceUpdateSlow, "voice_update_slow" },
    { C::VoiceUpdateUnchecked, "voice_update_unchecked" },
    { C::VoiceUpdateKept, "voice_update_kept" },
    { C::VoiceUpdateLater, "voice_update_later" },
    { C::TidyStale, "tidy_stale" },
    { C::EmbedMetaRunning, "embed_meta_running" },
    { C::AdoptRunning, "adopt_running" },
};

// Built at compile time by a lambda that is called on the spot, so a lookup costs one array access
// and no set-up at start.
constexpr auto kByValue = [] {
    // Entries that no row fills stay empty views, which is what a code without a text gives.
    std::array<std::string_view, 256> table {};
    // The index keeps the low byte of the code, so codes must stay within 0 to 255; 256 would land
    // on entry 0 and overwrite its text.
    for (const auto& [code, text] : kTexts)
        table[static_cast<std::uint8_t>(code)] = text;
    return table;
}();

} // namespace

// The cast to one byte keeps the index inside the 256 entries even for a value that names no code.
// The view points at a string literal and stays valid for the whole run.
std::string_view app_error_code_text(AppErrorCode code) { return kByValue[static_cast<std::uint8_t>(code)]; }

// The match is exact and heeds case: "move_running" gives MoveRunning, while "Move_Running" or a
// text with a trailing space gives nothing.
std::optional<AppErrorCode> app_error_code_from_text(std::string_view text)
{
    for (const auto& [code, t] : kTexts)
        if (t == text)
            return code;
    return std::nullopt;
}

} // namespace app::ipc
