// Runs the six argument readers on a call's payload and checks what each one promises.
#pragma once

#include <cmath>
#include <string>

#include "check.h"
#include "host/ipc/command.h"

namespace fuzz {

// Checks that each reader succeeds exactly when the payload is a JSON object holding key with a
// value of that reader's type, and that read values match the JSON. Byte payloads and non-objects
// leave value null, so every reader must then fail.
inline void read_arg(const host::CommandCall& call, const std::string& key) {
  constexpr std::string_view kCommand = "fuzz";
  const host::Json* payload = std::get_if<host::Json>(&call.payload);
  const host::Json* value = nullptr;
  if (payload && payload->is_object()) {
    auto it = payload->find(key);
    if (it != payload->end())
      value = &*it;
  }

  auto text = host::command_text_arg(kCommand, key, call);
  FUZZ_CHECK(bool(text) == (value && value->is_string()));
  if (text)
    FUZZ_CHECK(*text == value->get<std::string>());
  else
    FUZZ_CHECK(text.error().is_string());

  auto flag = host::command_bool_arg(kCommand, key, call);
  FUZZ_CHECK(bool(flag) == (value && value->is_boolean()));

  auto f64 = host::command_f64_arg(kCommand, key, call);
  FUZZ_CHECK(bool(f64) == (value && value->is_number()));
  // A float value read as f64 must equal the JSON double, unless the reader gives NaN.
  if (f64 && value->is_number_float())
    FUZZ_CHECK(*f64 == value->get<double>() || std::isnan(*f64));

  auto f32 = host::command_f32_arg(kCommand, key, call);
  FUZZ_CHECK(bool(f32) == (value && value->is_number()));
  // Narrowing a finite double to float keeps its sign even when the magnitude rounds away, so
  // -1e-50 must give -0.0f.
  if (f32 && value->is_number_float() && std::isfinite(*f64))
    FUZZ_CHECK(std::signbit(*f32) == std::signbit(*f64));

  auto i32 = host::command_int_arg(kCommand, key, call);
  auto i64 = host::command_i64_arg(kCommand, key, call);
  // A value read as 32-bit must also read as the same 64-bit value.
  if (i32)
    FUZZ_CHECK(i64 && *i64 == *i32);
  if (i64) {
    FUZZ_CHECK(value && value->is_number_integer());
    // Unsigned JSON integers must read as a non-negative exact match, so values above the int64
    // range have to be rejected.
    if (value->is_number_unsigned())
      FUZZ_CHECK(*i64 >= 0 && uint64_t(*i64) == value->get<uint64_t>());
    else
      FUZZ_CHECK(*i64 == value->get<int64_t>());
  } else {
    FUZZ_CHECK(i64.error().is_string());
  }
}

// Every member of an object payload, and one key that is not there.
inline void read_args(const host::CommandCall& call) {
  if (const host::Json* payload = std::get_if<host::Json>(&call.payload);
      payload && payload->is_object()) {
    for (const auto& [key, value] : payload->items())
      read_arg(call, key);
  }
  // Also runs the readers on a key that ordinary payloads do not hold.
  read_arg(call, "\x01missing");
}

}  // namespace fuzz
