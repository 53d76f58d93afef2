/*
 * Looks each edited field up in the add-on map to decide whom to credit, either at once or through
 * a returned function that owns the map and the time text, so it can outlive the request.
 */
#include "library/EditNow.h"

namespace library {

ProvenanceEntry choose_edit_provenance(const AddonSources& sources, const std::string& at, std::string_view field)
{
    if (auto it = sources.find(field); it != sources.end())
        return ProvenanceEntry { std::string(field), ProvenanceSource::addon, it->second, at };
    return ProvenanceEntry { std::string(field), ProvenanceSource::user, std::nullopt, at };
}

ProvenanceMaker edit_provenance(AddonSources sources, std::string at)
{
    return [sources = std::move(sources), at = std::move(at)](std::string_view field) {
        return choose_edit_provenance(sources, at, field);
    };
}

} // namespace library
