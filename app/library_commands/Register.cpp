/*
 * Binds the names of the library commands to their bodies. The router is given only name and body
 * here, so the check for the main window has to happen inside each body.
 */
#include "app/library_commands/Commands.h"

namespace app::library_commands {

void register_library_commands(ipc::Router& router)
{
    router.set_body("library_open", library_open);
    router.set_body("library_open_default", library_open_default);
    router.set_body("library_known", library_known);
    router.set_body("library_status", library_status);
    router.set_body("library_lock_holder", library_lock_holder);
    router.set_body("library_choose_folder", library_choose_folder);
    router.set_body("library_set_fallback_names", library_set_fallback_names);
    router.set_body("library_import_status", library_import_status);
}

} // namespace app::library_commands
