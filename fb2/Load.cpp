/*
 * Runs parsing, then decoding, over one warnings list, which is dropped with the local result when
 * either step fails.
 */
#include "fb2/Load.h"

#include "fb2/Decode.h"
#include "fb2/Parse.h"

namespace fb2 {

platform::Result<Fb2Loaded, Fb2Error> fb2_load(std::string_view bytes, const Fb2Limits& limits)
{
    Fb2Loaded loaded;
    Fb2Document document = ZB_TRY(fb2_parse(bytes, limits, false, loaded.warnings));
    loaded.book = ZB_TRY(fb2_decode(std::move(document), limits.max_binary_bytes, false, loaded.warnings));
    return loaded;
}

} // namespace fb2
