// Minisign public keys and signatures, in the file formats of the minisign tool, verified with
// libsodium (Ed25519; BLAKE2b-512 prehashing for "ED" signatures).
//
// Public-key file: "untrusted comment: ..." then Base64 of "Ed" + key id (8) + key (32).
// Signature file: "untrusted comment: ...", Base64 of "Ed" or "ED" + key id (8) + signature (64),
// "trusted comment: <text>", Base64 of the global signature (64) over signature + text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": made over the BLAKE2b-512 hash of the bytes
  MinisignKeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Strict Base64 (original alphabet, with padding) of the whole text.
Result<std::string> decode_base64(std::string_view text);

// A public-key file's text, or its key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The Base64 form of a whole public-key file, as settings carry it.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64);

Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it: upper-case hexadecimal, without leading zeros.
std::string key_id_text(const MinisignKeyId& id);

// Checks that the signature was made with `key` over `data`, and that its trusted comment is the
// one signed with it.
Result<void> verify_minisign(const MinisignPublicKey& key,
                             const MinisignSignature& signature,
                             std::string_view data);

// The value of the tab-separated field `name` ("version:" for instance) of a trusted comment.
std::optional<std::string_view> trusted_comment_field(std::string_view comment,
                                                      std::string_view name);

}  // namespace host
