/*
 * Builds every reply of the provider scheme through provider_response, so each one carries the
 * same four headers in the same order. Errors are small JSON objects with one "error" key: a fixed
 * 400 or 403 body, or a 502 body chosen from the cause of an upstream failure.
 */
#include "provider/provider_response.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "host/base/json.h"

namespace tivenza::provider {
namespace {

// Writing through the JSON writer escapes any quote or control character in `text`, such as a
// client fault cause.
std::string error_json(std::string_view text) {
  host::Json body = host::Json::object();
  body["error"] = std::string(text);
  return host::write_json(body);
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace

bool is_image_type(std::string_view content_type) {
  constexpr std::string_view kImage = "image/";
  // Strictly longer than the prefix, so "image/" alone is no image type. Only the content type is
  // lowered, which works because the prefix is lowercase: "IMAGE/PNG" matches.
  return content_type.size() > kImage.size() &&
         std::ranges::equal(content_type.substr(0, kImage.size()), kImage, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

host::SchemeResponse provider_response(std::string_view page_origin,
                                       int status,
                                       std::string_view content_type,
                                       std::vector<uint8_t> body,
                                       bool cacheable) {
  host::SchemeResponse response;
  response.status = status;
  response.body = std::move(body);
  // Access-Control-Allow-Origin names the page origin even on error replies, so the page can read
  // the error body.
  response.headers = {
      {"Content-Type", std::string(content_type)},
      {"Access-Control-Allow-Origin", std::string(page_origin)},
      {"Cache-Control", std::string(cacheable ? kCacheableControl : kUncachedControl)},
      {"X-Content-Type-Options", "nosniff"}};
  return response;
}

host::SchemeResponse bad_request_response(std::string_view page_origin) {
  // Errors are never cacheable, so a later retry of the same URL reaches the provider again.
  return provider_response(page_origin, 400, "application/json", bytes_of(kBadRequestBody), false);
}

host::SchemeResponse foreign_origin_response(std::string_view page_origin) {
  return provider_response(page_origin, 403, "application/json", bytes_of(kForeignOriginBody),
                           false);
}

std::string provider_error_body(const host::HttpError& error) {
  // A time-out gets its own text; every other HTTP error counts as unreachable.
  return error_json(error.is_timeout() ? kTimeoutText : kUnreachableText);
}

std::string unreachable_body() {
  return error_json(kUnreachableText);
}

std::string client_fault_body(std::string_view cause) {
  // The cause follows the fixed text after " : ", as the header requires.
  return error_json(std::string(kClientFaultText) + " : " + std::string(cause));
}

host::SchemeResponse upstream_failure_response(std::string_view page_origin,
                                               std::string_view json_body) {
  return provider_response(page_origin, 502, "application/json", bytes_of(json_body), false);
}

}  // namespace tivenza::provider
