/*
 * Chooses what to do with a folder in two steps: folder_facts asks the disk, and decide_open_plan
 * works from those facts alone. A folder that already holds a library is opened whatever was
 * requested.
 */
#include "app/library/OpenPlan.h"

#include <system_error>

#include "library/Folders.h"

namespace app::lib_open {

FolderFacts folder_facts(const std::filesystem::path& folder)
{
    std::error_code ec;
    FolderFacts f;
    f.has_library = library::folder_has_library(folder);
    (void)std::filesystem::status(folder, ec);
    // A folder whose status cannot be read counts as not existing.
    f.exists = !ec && std::filesystem::exists(folder, ec);
    f.empty = library::folder_is_empty_for_library(folder);
    return f;
}

OpenPlan decide_open_plan(const FolderFacts& f, OpenRequest request, bool have_names)
{
    OpenPlan p;
    if (f.has_library)
        return p;
    switch (request) {
    case OpenRequest::make_library:
    case OpenRequest::make_library_in_order:
        if (f.exists)
            p = { OpenPlan::MakeLibrary, request == OpenRequest::make_library_in_order, false };
        else
            p.kind = OpenPlan::Missing;
        break;
    case OpenRequest::existing:
        p = f.exists ? OpenPlan { OpenPlan::NeedsSetup, false, f.empty } : OpenPlan { OpenPlan::Missing };
        break;
    case OpenRequest::use_default_folder:
        p = { OpenPlan::NeedsSetup, false, f.exists ? f.empty : true };
        break;
    case OpenRequest::open_or_create:
        // The order counts: files without a library ask for setup, then an empty folder gets
        // Create, and what is left is Missing.
        if (f.exists && !f.empty)
            p = { OpenPlan::NeedsSetup, false, false };
        else if (f.empty)
            p.kind = OpenPlan::Create;
        else
            p.kind = OpenPlan::Missing;
        break;
    }
    // Nothing is made without names. Create becomes NeedsSetup with can_create true, MakeLibrary
    // the same with false; the old kind is read before p is overwritten.
    if (!have_names && (p.kind == OpenPlan::Create || p.kind == OpenPlan::MakeLibrary))
        p = { OpenPlan::NeedsSetup, false, p.kind == OpenPlan::Create };
    return p;
}

std::string plan_text(const OpenPlan& p)
{
    switch (p.kind) {
    case OpenPlan::Open: return "Open";
    case OpenPlan::Create: return "Create";
    case OpenPlan::MakeLibrary: return std::string("MakeLibrary { keep_in_order: ") + (p.keep_in_order ? "true" : "false") + " }";
    case OpenPlan::Missing: return "Missing";
    case OpenPlan::NeedsSetup: return std::string("NeedsSetup { can_create: ") + (p.can_create ? "true" : "false") + " }";
    }
    return "Open";
}

} // namespace app::lib_open
