#pragma once
// Turning a FictionBook document tree into the book model: metadata, main
// and notes bodies, images checked and decoded.

#include "fb2/Book.h"
#include "fb2/Document.h"
#include "fb2/Error.h"
#include "fb2/Warning.h"
#include "platform/Result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace fb2 {

// Consumes the tree. cover_only decodes no image but the cover.
[[nodiscard]] platform::Result<Fb2Book, Fb2Error> fb2_decode(Fb2Document document, std::uint64_t max_binary_bytes,
    bool cover_only, std::vector<Fb2Warning>& warnings);

// A footnote marker such as "12", "(3)", "**" or "[*]".
bool fb2_is_note_marker(std::string_view text);

} // namespace fb2
