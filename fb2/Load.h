#pragma once
// Loading a FictionBook file into the book model: reading and repair, then
// decoding, with one warnings list through both.

#include "fb2/Book.h"
#include "fb2/Error.h"
#include "fb2/Limits.h"
#include "fb2/Warning.h"
#include "platform/Result.h"

#include <string_view>
#include <vector>

namespace fb2 {

struct Fb2Loaded {
    Fb2Book book;
    std::vector<Fb2Warning> warnings; // reading first, then decoding
};

// A failure carries no warnings.
[[nodiscard]] platform::Result<Fb2Loaded, Fb2Error> fb2_load(std::string_view bytes, const Fb2Limits& limits);

} // namespace fb2
