/*
 * Maps each error and warning kind to a fixed string spelled like its enumerator. The returned
 * views point at string literals, so they stay valid for the whole run and nobody has to free
 * them.
 */
#include "fb2/Error.h"
#include "fb2/Warning.h"

namespace fb2 {

std::string_view fb2_error_name(Fb2ErrorKind kind)
{
    switch (kind) {
    case Fb2ErrorKind::too_large: return "too_large";
    case Fb2ErrorKind::not_fb2: return "not_fb2";
    case Fb2ErrorKind::archive_invalid: return "archive_invalid";
    case Fb2ErrorKind::archive_suspicious: return "archive_suspicious";
    case Fb2ErrorKind::too_deep: return "too_deep";
    case Fb2ErrorKind::too_many_nodes: return "too_many_nodes";
    case Fb2ErrorKind::malformed: return "malformed";
    case Fb2ErrorKind::no_body: return "no_body";
    case Fb2ErrorKind::write: return "write";
    }
    // Reached only when kind holds a value outside the cases above, such as an integer cast to the
    // enum. With no default label, compilers that check switches can report a newly added kind.
    return "unknown";
}

std::string_view fb2_warning_name(Fb2WarningKind kind)
{
    switch (kind) {
    case Fb2WarningKind::encoding_assumed: return "encoding_assumed";
    case Fb2WarningKind::encoding_overridden: return "encoding_overridden";
    case Fb2WarningKind::decode_errors: return "decode_errors";
    case Fb2WarningKind::markup_repaired: return "markup_repaired";
    case Fb2WarningKind::elements_closed: return "elements_closed";
    case Fb2WarningKind::xml_errors: return "xml_errors";
    case Fb2WarningKind::binary_skipped: return "binary_skipped";
    case Fb2WarningKind::image_missing: return "image_missing";
    case Fb2WarningKind::link_target_missing: return "link_target_missing";
    }
    return "unknown";
}

} // namespace fb2
