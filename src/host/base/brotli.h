// Brotli (RFC 7932) decoding of whole streams.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace host {

// Decodes one complete Brotli stream. Nothing on a decoding error, on data that ends before the
// stream does, or on bytes left over after it.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> data);

}  // namespace host
