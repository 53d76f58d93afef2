#pragma once
// Reading a FictionBook file: a plain document or a ZIP archive holding one
// (fb2, fbz, fb2.zip), decoded, repaired and built into a document tree
// under the caller's limits.

#include "fb2/Document.h"
#include "fb2/Error.h"
#include "fb2/Limits.h"
#include "fb2/Warning.h"
#include "platform/Result.h"

#include <string_view>
#include <vector>

namespace fb2 {

// metadata_only keeps the text of the description and the cover binary only.
// Warnings appended before a failure stay in the list.
[[nodiscard]] platform::Result<Fb2Document, Fb2Error> fb2_parse(std::string_view bytes, const Fb2Limits& limits,
    bool metadata_only, std::vector<Fb2Warning>& warnings);

// True for an archive entry holding a FictionBook document: ends in ".fb2"
// (any case), not in a "__MACOSX" folder, not an AppleDouble "._" file.
bool is_fb2_entry_name(std::string_view name);

} // namespace fb2
