// The replies of the provider scheme: every one carries exactly Content-Type,
// Access-Control-Allow-Origin (the origin of the pages that the gateway serves, so that no other
// page can read it), Cache-Control and X-Content-Type-Options "nosniff" (no page runs a reply as a
// script or a style unless its type says so), in this order, and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/app/app_builder.h"
#include "host/net/http_client.h"

namespace tivenza::provider {

inline constexpr std::string_view kCacheableControl = "public, max-age=604800";
inline constexpr std::string_view kUncachedControl = "no-store";
inline constexpr std::string_view kBadRequestBody = R"({"error":"Adresse invalide"})";
inline constexpr std::string_view kUnreachableText = "Serveur du fournisseur injoignable";
inline constexpr std::string_view kForeignOriginBody = R"({"error":"Origine non autorisée"})";
inline constexpr std::string_view kTimeoutText = "Le fournisseur ne répond pas (délai dépassé)";
// The provider client cannot be made on this machine; the cause follows after " : ".
inline constexpr std::string_view kClientFaultText = "client HTTP";

// Whether a content type names an image ("image/" in any case, then a subtype).
bool is_image_type(std::string_view content_type);

// `content_type` holds only visible ASCII and tabs; `page_origin` is a serialised origin.
host::SchemeResponse provider_response(std::string_view page_origin,
                                       int status,
                                       std::string_view content_type,
                                       std::vector<uint8_t> body,
                                       bool cacheable);

// The one reply to every bad request: 400 with {"error":"Adresse invalide"}, not cacheable.
host::SchemeResponse bad_request_response(std::string_view page_origin);
// The reply to a request of a page of another origin: 403 with {"error":"Origine non autorisée"},
// not cacheable.
host::SchemeResponse foreign_origin_response(std::string_view page_origin);

// The JSON body of a 502 reply: the time-out text or the unreachable text.
std::string provider_error_body(const host::HttpError& error);
// The JSON body of a 502 reply with the unreachable text.
std::string unreachable_body();
// The JSON body of a 502 reply when the provider client cannot be made.
std::string client_fault_body(std::string_view cause);
// 502, application/json, the body, not cacheable.
host::SchemeResponse upstream_failure_response(std::string_view page_origin,
                                               std::string_view json_body);

}  // namespace tivenza::provider
