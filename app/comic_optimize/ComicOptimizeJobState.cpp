/*
 * Converts the optimiser's status to ordered JSON through the shared events conversion.
 */
#include "app/comic_optimize/ComicOptimizeJobState.h"

namespace app::comic_optimize {

platform::OrderedJson write_comic_optimize_status(const events::ComicOptimizeStatus& status)
{
    return events::to_value<platform::OrderedJson>(status);
}

} // namespace app::comic_optimize
