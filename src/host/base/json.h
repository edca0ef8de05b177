// JSON on nlohmann/json, with the program's writing conventions: compact, object members in the
// order they were added, doubles in the shortest form that reads back (whole values keep ".0"),
// non-finite numbers written as null, invalid UTF-8 replaced rather than thrown on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

using Json = nlohmann::ordered_json;

std::string write_json(const Json& value);

// Parses one JSON text (surrounding white space allowed, nothing else). Never throws.
Result<Json> parse_json(std::string_view text);

}  // namespace host
