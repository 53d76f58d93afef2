/*
 * Turns a Kindle job view into JSON that keeps key order.
 */
#include "app/kindle/KindleJobState.h"

namespace app::kindle {

platform::OrderedJson write_kindle_status(const events::KindleJobView& status)
{
    return events::to_value<platform::OrderedJson>(status);
}

} // namespace app::kindle
