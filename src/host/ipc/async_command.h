// Asynchronous commands: the call moves into a task on the runtime, which answers it.
#pragma once

#include <asio.hpp>

#include "host/ipc/command.h"
#include "host/runtime/runtime.h"

namespace host {

// A task body: reads the call's arguments, awaits the command's body, answers the call.
using AsyncAdapter = asio::awaitable<void> (*)(CommandCall& call);

namespace detail {
inline asio::awaitable<void> run_async_command(CommandCall call, AsyncAdapter adapter) {
  co_await adapter(call);
}
}  // namespace detail

// Hands the call to a detached task on the runtime and returns at once; nothing waits for the
// task and nothing cancels it.
inline void ipc_spawn_async_command(CommandCall call, AsyncAdapter adapter) {
  spawn_detached(detail::run_async_command(std::move(call), adapter));
}

}  // namespace host
