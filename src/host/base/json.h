// JSON values (nlohmann/json's value type) with the program's own reader and writer. Neither
// recurses, so no input can exhaust the stack. Reading takes exactly one RFC 8259 text, bounds
// its nesting and never throws. Writing is compact, keeps object members in the order they were
// added, writes numbers as JavaScript does (shortest text that reads back; whole doubles keep
// ".0"), non-finite numbers as null, and replaces invalid UTF-8.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that parse_json accepts.
inline constexpr size_t kJsonMaxDepth = 256;

std::string write_json(const Json& value);

// Parses one JSON text (surrounding white space allowed, nothing else). Nesting deeper than
// kJsonMaxDepth and numbers beyond the range of a double are errors. Errors read
// "<fault> at line L column C".
Result<Json> parse_json(std::string_view text);

// The parts of one JSON text in document order, for readers that take what they need without
// building the value. Each returns true to go on; false stops the reading with `fail`'s message.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // The number as written, already checked against the JSON grammar; json_number reads it.
  virtual bool number(std::string_view text) = 0;
  virtual bool string(std::string& value) = 0;
  virtual bool start_object() = 0;
  virtual bool key(std::string& name) = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;

  // Stops the reading; the message gets the position where the reader stands.
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  const std::string& message() const { return message_; }

 private:
  std::string message_ = "invalid value";
};

// Reads `text` as one JSON value followed only by white space, handing its parts to `events`.
// `max_depth` bounds the nesting (the reader keeps one byte per open level whatever it is).
Result<void> read_json(std::string_view text, JsonEvents& events, size_t max_depth);

// The value of a number as the reader passed it: an unsigned integer when it has no fraction or
// exponent and fits 64 bits, else a signed one when it fits, else a double; nothing when it is
// beyond the range of a double. Very small values read as zero.
std::optional<Json> json_number(std::string_view text);

}  // namespace host
