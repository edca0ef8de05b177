// Page calls of named commands: the call, its one-shot answer, and the typed argument readers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "host/base/json.h"
#include "host/base/result.h"

namespace host {

class App;
class Window;

// The arguments of a call: a JSON value (a script object arrives as JSON text), or raw bytes
// (an array or a byte buffer).
using CallPayload = std::variant<Json, std::vector<uint8_t>>;

// The rejection of a call whose every resolver went away unanswered.
inline constexpr std::string_view kCommandUnansweredError = "the command ended without an answer";

// The one-shot channel back to the calling page. Copies share one channel; the first answer
// wins and later ones are dropped. May be answered from any thread. Every call is answered
// exactly once: when the last copy goes away unanswered, the call is rejected with
// kCommandUnansweredError on the thread where that happens.
class CommandResolver {
 public:
  using Respond = std::function<void(bool ok, Json value)>;

  CommandResolver() = default;
  explicit CommandResolver(Respond respond)
      : channel_(std::make_shared<Channel>(std::move(respond))) {}

  void resolve(Json value) { respond(true, std::move(value)); }
  void reject(Json value) { respond(false, std::move(value)); }
  bool answered() const;

 private:
  struct Channel {
    explicit Channel(Respond r) : respond(std::move(r)) {}
    ~Channel();
    std::mutex mutex;
    Respond respond;  // empty once answered
  };
  void respond(bool ok, Json value);

  std::shared_ptr<Channel> channel_;
};

struct CommandCall {
  std::string name;
  CallPayload payload;
  App* app = nullptr;
  // The window whose one web view made the call; null when the caller is not a window's web view.
  std::shared_ptr<Window> window;
  CommandResolver resolver;
};

// Handles a call that the permission check let through. Returns false for a name it does not
// know, without answering; the host then rejects the call as not found.
using CommandHandler = std::function<bool(CommandCall call)>;

// Argument readers. Each gives the value, or the rejection value that names the key and the
// command. Payload arguments are read from the payload object by exact key.
Result<std::string, Json> command_text_arg(std::string_view command,
                                           std::string_view key,
                                           const CommandCall& call);
Result<bool, Json> command_bool_arg(std::string_view command,
                                    std::string_view key,
                                    const CommandCall& call);
Result<double, Json> command_f64_arg(std::string_view command,
                                     std::string_view key,
                                     const CommandCall& call);
Result<float, Json> command_f32_arg(std::string_view command,
                                    std::string_view key,
                                    const CommandCall& call);
Result<int32_t, Json> command_int_arg(std::string_view command,
                                      std::string_view key,
                                      const CommandCall& call);
Result<int64_t, Json> command_i64_arg(std::string_view command,
                                      std::string_view key,
                                      const CommandCall& call);

App& command_app_handle_arg(const CommandCall& call);
Result<std::shared_ptr<Window>, Json> command_window_arg(std::string_view command,
                                                         const CommandCall& call);

// The rejection text for a managed state of no registered type, named `name` in `command`.
Json missing_state_error(std::string_view command, std::string_view name);

// Host texts for calls refused before any handler sees them.
std::string command_not_found_error(std::string_view command);
// Arguments that cannot be decoded at all (`detail` says why).
std::string command_arguments_error(std::string_view command, std::string_view detail);
std::string command_not_allowed_error(std::string_view command);
// A call whose text is over `limit` bytes.
std::string command_too_large_error(std::string_view command, size_t limit);

}  // namespace host

namespace host {

// Answers: a JSON value or a rejection value; nothing-or-text (null, or the text rejected);
// a record-or-text (the record's JSON, found by ADL as `to_json(record)`, or the text rejected).
inline void ipc_respond(CommandResolver& resolver, Result<Json, Json> result) {
  if (result)
    resolver.resolve(std::move(*result));
  else
    resolver.reject(std::move(result).error());
}

inline void ipc_respond_result(CommandResolver& resolver, Result<void, std::string> result) {
  if (result)
    resolver.resolve(nullptr);
  else
    resolver.reject(Json(std::move(result).error()));
}

template <class T>
void ipc_respond_serialized(CommandResolver& resolver, Result<T, std::string> result) {
  if (result)
    resolver.resolve(to_json(*result));
  else
    resolver.reject(Json(std::move(result).error()));
}

// Reads one argument into `out`; on failure answers the call with the reader's rejection.
// Chained with ||, the first argument that cannot be read answers and the rest are not read.
template <class T, class U>
bool take_arg(Result<T, Json> read, U& out, CommandCall& call) {
  if (!read) {
    call.resolver.reject(std::move(read).error());
    return false;
  }
  out = std::move(*read);
  return true;
}

}  // namespace host
