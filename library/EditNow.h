#pragma once
// Where the values of a batch edit came from: fields the user took over
// from an add-on's look-up are credited to that add-on, the rest to the user.

#include <map>
#include <string>
#include <string_view>

#include "library/Book.h"
#include "library/BookWrite.h"

namespace library {

// Field name -> the add-on id whose value the user took over, ids checked by the caller.
using AddonSources = std::map<std::string, std::string, std::less<>>;

// One time text for every field and book of the request.
ProvenanceEntry choose_edit_provenance(const AddonSources& sources, const std::string& at, std::string_view field);
ProvenanceMaker edit_provenance(AddonSources sources, std::string at);

} // namespace library
