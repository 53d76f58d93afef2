#include "app/library_commands/Commands.h"

#include "app/events/Members.h"
#include "app/ipc/BookFrame.h"
#include "app/library/ImportState.h"

namespace app::library_commands {

// A copy of the record the import keeps; answers at once even while the
// worker keeps the library busy.
ipc::Answer library_import_status(ipc::Call& call)
{
    ZB_TRY(ipc::require_main_window(call));
    return ipc::Reply(events::to_value<platform::OrderedJson>(lib_open::import_progress(call.handle())));
}

} // namespace app::library_commands
