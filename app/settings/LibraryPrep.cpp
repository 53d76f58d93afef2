#include "app/settings/LibraryPrep.h"

namespace app::settings {

void prepare_opened_library(LibraryStateAccess& state, OpenedLibrary& library, std::FILE* err)
{
    // The previous library's covers must never be served for this one.
    state.cover_cache_reset();
    if (!library.read_only()) {
        auto rebuilt = library.rebuild_sort_keys(state.sort_language());
        if (!rebuilt.ok())
            std::fprintf(err, "sort language: %s\n", rebuilt.error().c_str());
    }
    state.raise_generation();
    auto highest = library.highest_book_id();
    state.store_added_watermark(highest.ok() ? highest.value() : 0);
    state.publish(library);
}

} // namespace app::settings
