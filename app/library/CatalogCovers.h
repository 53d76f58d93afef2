#pragma once
// Covers for the local catalog server: only keys that belong to a live book of
// the open library are answered, whatever the cover cache holds.

#include <optional>
#include <string_view>

#include "app/covers/CoverScheme.h"
#include "app/ipc/AppHandle.h"

namespace app::lib_open {

// Path and MIME type of the cover or thumbnail; nothing for any failure.
covers::Found catalog_cover_source(ipc::AppHandle& app, std::string_view key, covers::CoverKind kind);

} // namespace app::lib_open
