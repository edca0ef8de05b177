// Runs a task on the runtime and blocks the calling thread until it has finished. For tests and
// tools, never for the main thread of the program.
#pragma once

#include <future>

#include "host/runtime/runtime.h"

namespace host {

template <class T>
T blocking_await(asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  spawn_detached([](asio::awaitable<T> task, std::promise<T>& done) -> asio::awaitable<void> {
    done.set_value(co_await std::move(task));
  }(std::move(task), done));
  return result.get();
}

}  // namespace host
