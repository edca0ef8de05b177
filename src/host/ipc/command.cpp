/*
 * Implements the one-shot answer channel and the argument readers that command handlers use. All
 * copies of a CommandResolver share one Channel. respond takes the callback out under the mutex
 * and runs it after the lock is released, so only the first answer reaches the page. If the last
 * copy is destroyed while the callback is still set, the Channel destructor rejects the call. Each
 * reader goes through find_arg, which turns a byte payload or a missing key into a rejection
 * naming both the key and the command, and then checks the JSON type. The remaining functions
 * build the fixed error texts the host sends back.
 */
#include "host/ipc/command.h"

#include <cmath>
#include <limits>

namespace host {

// A default-constructed resolver has no channel, so it counts as already answered and respond does
// nothing.
bool CommandResolver::answered() const {
  if (!channel_)
    return true;
  std::lock_guard lock(channel_->mutex);
  return !channel_->respond;
}

// This runs on whichever thread drops the last copy, which is why an unanswered call can be
// rejected on any thread.
CommandResolver::Channel::~Channel() {
  // No copy is left to take the lock.
  if (respond)
    respond(false, Json(std::string(kCommandUnansweredError)));
}

void CommandResolver::respond(bool ok, Json value) {
  if (!channel_)
    return;
  // The callback is moved out under the lock and called only after the lock is released. A
  // concurrent second answer then finds it empty. The callback can also answer or drop copies of
  // this resolver without locking the same mutex again.
  Respond respond;
  {
    std::lock_guard lock(channel_->mutex);
    respond = std::move(channel_->respond);
    // A moved-from std::function is left in an unspecified state. Setting it to nullptr makes sure
    // later answers and the destructor see it as empty.
    channel_->respond = nullptr;
  }
  if (respond)
    respond(ok, std::move(value));
}

namespace {

// For example, ("vlc_seek", "time", "x") gives "invalid argument `time` for command `vlc_seek`:
// x". The backticks are what callers and tests search for.
std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// What a JSON value is, for error texts.
std::string describe(const Json& v) {
  // Integers and floats are described separately, so a whole number such as 3.0 refused for an
  // integer key is reported as a floating-point number.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("the boolean ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "the integer " + v.dump();
    case Json::value_t::number_float:
      return "the floating-point number " + write_json(v);
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value";
  }
}

// The payload member `key`, or the rejection for a missing one or a byte payload.
Result<const Json*, Json> find_arg(std::string_view command,
                                   std::string_view key,
                                   const CommandCall& call) {
  // A byte payload has no keys, so every reader refuses it, whatever key it asks for.
  const Json* payload = std::get_if<Json>(&call.payload);
  if (!payload)
    return unexpected(
        Json(arg_error(command, key, "the call carried raw bytes, not an object of arguments")));
  // The lookup is by exact key, so "V" does not find "v". An array, null or string payload gets
  // the same "missing required key" text as an absent key.
  if (payload->is_object()) {
    auto it = payload->find(key);
    if (it != payload->end())
      return &*it;
  }
  return unexpected(Json(arg_error(command, key, "missing required key " + std::string(key))));
}

Json type_error(std::string_view command,
                std::string_view key,
                const Json& v,
                std::string_view expected) {
  return Json(arg_error(command, key,
                        "invalid type: " + describe(v) + ", expected " + std::string(expected)));
}

// The JSON kind decides the error. A float, even 3.0, or a non-number is a type error. An integer
// outside Int's range is an "invalid value" error.
template <class Int>
Result<Int, Json> integer_arg(std::string_view command,
                              std::string_view key,
                              const CommandCall& call,
                              std::string_view expected) {
  auto v = find_arg(command, key, call);
  if (!v)
    return unexpected(std::move(v).error());
  const Json& j = **v;
  // Non-negative literals parse as unsigned, so this branch mostly sees negative numbers. For
  // int32, -2147483649 fails the range test and falls through to the invalid-value error.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    int64_t n = j.get<int64_t>();
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max())
      return static_cast<Int>(n);
  } else if (j.is_number_unsigned()) {
    uint64_t n = j.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(n);
  } else {
    return unexpected(type_error(command, key, j, expected));
  }
  return unexpected(Json(arg_error(
      command, key, "invalid value: " + describe(j) + ", expected " + std::string(expected))));
}

}  // namespace

Result<std::string, Json> command_text_arg(std::string_view command,
                                           std::string_view key,
                                           const CommandCall& call) {
  auto v = find_arg(command, key, call);
  if (!v)
    return unexpected(std::move(v).error());
  if (!(*v)->is_string())
    return unexpected(type_error(command, key, **v, "a string"));
  return (*v)->get<std::string>();
}

Result<bool, Json> command_bool_arg(std::string_view command,
                                    std::string_view key,
                                    const CommandCall& call) {
  auto v = find_arg(command, key, call);
  if (!v)
    return unexpected(std::move(v).error());
  if (!(*v)->is_boolean())
    return unexpected(type_error(command, key, **v, "a boolean"));
  return (*v)->get<bool>();
}

Result<double, Json> command_f64_arg(std::string_view command,
                                     std::string_view key,
                                     const CommandCall& call) {
  auto v = find_arg(command, key, call);
  if (!v)
    return unexpected(std::move(v).error());
  // is_number accepts integers as well as floats. get<double> converts integers, so 12 is read as
  // 12.0.
  if (!(*v)->is_number())
    return unexpected(type_error(command, key, **v, "a number"));
  return (*v)->get<double>();
}

Result<float, Json> command_f32_arg(std::string_view command,
                                    std::string_view key,
                                    const CommandCall& call) {
  auto v = find_arg(command, key, call);
  if (!v)
    return unexpected(std::move(v).error());
  const Json& j = **v;
  // Integers convert by the ordinary cast. Even the largest uint64 is far below the float maximum,
  // so the infinity branch is needed only for floats.
  if (j.is_number_unsigned())
    return static_cast<float>(j.get<uint64_t>());
  if (j.is_number_integer())
    return static_cast<float>(j.get<int64_t>());
  if (!j.is_number_float())
    return unexpected(type_error(command, key, j, "a number"));
  // Round to nearest; beyond the float range an infinity of the same sign.
  double d = j.get<double>();
  // kMax is (2 - 2^-23)·2^127. The next step up would be 2^104 away, so kOverflow lies halfway at
  // kMax + 2^103. 3.4028235e38 stays below it and rounds to kMax. 3.5e38 and 1e300 reach it and
  // become infinity.
  constexpr double kMax = std::numeric_limits<float>::max();
  // From halfway between FLT_MAX and the next power of two on, rounding gives infinity: floats
  // at the top of the range are 2^104 apart.
  constexpr double kOverflow = kMax + 0x1p103;
  if (std::fabs(d) >= kOverflow)
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  // Only values that round to a finite float get here.
  return static_cast<float>(d);
}

Result<int32_t, Json> command_int_arg(std::string_view command,
                                      std::string_view key,
                                      const CommandCall& call) {
  // The label is what rejection texts print as "expected a 32-bit integer".
  return integer_arg<int32_t>(command, key, call, "a 32-bit integer");
}

Result<int64_t, Json> command_i64_arg(std::string_view command,
                                      std::string_view key,
                                      const CommandCall& call) {
  return integer_arg<int64_t>(command, key, call, "a 64-bit integer");
}

App& command_app_handle_arg(const CommandCall& call) {
  return *call.app;
}

Result<std::shared_ptr<Window>, Json> command_window_arg(std::string_view command,
                                                         const CommandCall& call) {
  // The rejection is returned to the handler, which decides how to answer. It is not sent from
  // here.
  if (!call.window)
    return unexpected(Json("command `" + std::string(command) +
                           "` must be called from the web view of a window"));
  return call.window;
}

Json missing_state_error(std::string_view command, std::string_view name) {
  return Json("state not managed for argument `" + std::string(name) + "` of command `" +
              std::string(command) + "`");
}

std::string command_not_found_error(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string command_arguments_error(std::string_view command, std::string_view detail) {
  return "invalid arguments for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string command_not_allowed_error(std::string_view command) {
  return "command " + std::string(command) + " not allowed by the permissions of this page";
}

// For example, ("x", 1048576) gives "command x refused: its call is larger than 1048576 bytes".
std::string command_too_large_error(std::string_view command, size_t limit) {
  return "command " + std::string(command) + " refused: its call is larger than " +
         std::to_string(limit) + " bytes";
}

}  // namespace host
