/*
 * Ties each command name to the function of the same name on the router it is given. The string
 * and the function are separate, so renaming one does not carry over to the other, and callers go
 * by the string.
 */
#include "app/zerez/commands/OpenCommands.h"

#include "app/zerez/commands/ComicDirection.h"
#include "app/zerez/commands/HandOrderCommands.h"
#include "app/zerez/commands/OpenBooks.h"
#include "app/zerez/commands/SortLanguage.h"

namespace app::zerez::commands {

void register_zerez_open_commands(ipc::Router& router)
{
    router.set_body("zerez_read", zerez_read);
    router.set_body("zerez_open_system", zerez_open_system);
    router.set_body("zerez_reveal", zerez_reveal);
    router.set_body("zerez_set_comic_rtl", zerez_set_comic_rtl);
    router.set_body("zerez_set_comic_rtl_batch", zerez_set_comic_rtl_batch);
    router.set_body("zerez_reorder", zerez_reorder);
    router.set_body("zerez_set_sort_language", zerez_set_sort_language);
}

} // namespace app::zerez::commands
