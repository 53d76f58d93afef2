#pragma once
// Routes each call to its command's body by exact name, synchronously on the
// delivering thread or as a task, and answers it exactly once.

#include <array>
#include <functional>
#include <string_view>

#include "app/ipc/Call.h"
#include "app/ipc/CommandTable.h"

namespace app::ipc {

using CommandBody = std::function<Answer(Call&)>;
using Responder = std::function<void(Answer)>;

struct IpcCall {
    Call call;
    Responder respond;
};

class Router {
public:
    Router();

    // Bodies are installed at start-up, before any call. An unknown name is a
    // programming error.
    void set_body(std::string_view name, CommandBody body);
    bool has_body(std::string_view name) const;

    // False when no command has the name: the call is released unanswered and
    // the shell answers "Command <name> not found".
    bool dispatch_command(IpcCall call);

private:
    std::array<CommandBody, 369> m_bodies;
};

// The answer of a command whose body is not built yet: its window guard, then
// an internal error saying so.
Answer not_available(Call& call, WindowKind window);

} // namespace app::ipc
