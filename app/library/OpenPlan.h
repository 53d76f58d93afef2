#pragma once
// What a folder needs before it can be the open library, decided from what
// the caller asked for and what the folder holds.

#include <cstdint>
#include <filesystem>
#include <string>

namespace app::lib_open {

enum class OpenRequest : std::uint8_t {
    make_library = 0,          // keep_in_order off
    make_library_in_order = 1, // keep_in_order on
    existing = 2,
    use_default_folder = 3,
    open_or_create = 4,
};

struct OpenPlan {
    enum Kind : std::uint8_t { Open, Create, MakeLibrary, Missing, NeedsSetup } kind = Open;
    bool keep_in_order = false;
    bool can_create = false;
    bool operator==(const OpenPlan&) const = default;
};

// The facts the plan is taken from, so tests need no real folders.
struct FolderFacts {
    bool has_library = false;
    bool exists = false;
    bool empty = false;
};

FolderFacts folder_facts(const std::filesystem::path& folder);
OpenPlan decide_open_plan(const FolderFacts& f, OpenRequest request, bool have_names);
// The debug form written to standard error, e.g. "NeedsSetup { can_create: false }".
std::string plan_text(const OpenPlan& p);

} // namespace app::lib_open
