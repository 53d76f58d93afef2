#pragma once
// Dispatches one call through the router, as the shell does, and waits for its answer.

#include <future>
#include <memory>
#include <string>

#include "app/ipc/Router.h"

namespace app::ipc::testing {

inline Answer dispatch(Router& router, AppHandle& app, std::string command, std::string label,
    platform::Json args = platform::Json::object())
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    IpcCall call;
    call.call.command = std::move(command);
    call.call.label = std::move(label);
    call.call.arguments = std::move(args);
    call.call.app = &app;
    call.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    if (!router.dispatch_command(std::move(call)))
        return platform::err(Reject(std::string("no such command")));
    return future.get();
}

} // namespace app::ipc::testing
