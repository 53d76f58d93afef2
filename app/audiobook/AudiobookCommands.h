#pragma once
// The main window's synchronous controls of the audiobook export and its
// voice sample. Each also comes in a form that names the job record.

#include "app/audiobook/AudiobookJobState.h"
#include "app/ipc/Router.h"

namespace app::audiobook {

ipc::Answer audiobook_status(ipc::Call& call, AudiobookJobState& state);
ipc::Answer audiobook_pause(ipc::Call& call, AudiobookJobState& state);
ipc::Answer audiobook_cancel(ipc::Call& call, AudiobookJobState& state);
ipc::Answer audiobook_dismiss(ipc::Call& call, AudiobookJobState& state);
ipc::Answer audiobook_sample_stop(ipc::Call& call, AudiobookJobState& state);

// The bodies work on the process-wide record.
void register_audiobook_commands(ipc::Router& router);

} // namespace app::audiobook
