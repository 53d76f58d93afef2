#pragma once
// Test seam of the import reading: called with 1 before the information is
// read, 2 before the probe and 3 before the cover.

namespace pdf::detail {
using ImportStepHook = void (*)(int step);
void set_import_step_hook(ImportStepHook hook);
} // namespace pdf::detail
