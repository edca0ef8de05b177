/*
 * Reads minisign public-key and signature files into fixed-size structures and verifies data
 * against them with libsodium. Parsing splits the text into lines, checks the line count and
 * comment prefixes, decodes each Base64 line to an exact byte count, and slices fields at fixed
 * offsets: a two-byte algorithm tag, an eight-byte key id, then the key or signature. Verification
 * compares key ids, checks the Ed25519 signature over the data or its BLAKE2b hash, then checks
 * the global signature over the signature bytes plus the trusted comment.
 */
#include "host/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace host {
namespace {

// The untrusted prefix carries no trailing space; the trusted one does, so the stored comment
// begins right after it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a file, without their "\n" or "\r\n"; a final line break ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // For example "a\r\nb\n" gives ["a", "b"]: the final break leaves empty text and adds no empty
  // line, while "a\n\n" gives ["a", ""] and empty text gives no lines.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, remove_prefix(npos + 1) would wrap to remove_prefix(0) and the loop
    // would never end.
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes a Base64 line into exactly `size` bytes.
Result<std::string> decode_exact(std::string_view line, size_t size, std::string_view what) {
  // The decoder's own message is replaced by one naming the field.
  auto bytes = decode_base64(line);
  if (!bytes)
    return unexpected(std::string(what) + " is not Base64");
  if (bytes->size() != size)
    return unexpected(std::string(what) + " has " + std::to_string(bytes->size()) +
                      " bytes instead of " + std::to_string(size));
  return bytes;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view bytes) {
  // Reads N bytes without checking; every caller passes a slice of decode_exact's output, whose
  // length was already checked, such as substr(2, 8) of 42 bytes.
  std::copy_n(bytes.begin(), N, out.begin());
}

bool sodium_ready() {
  // A function-local static runs sodium_init once, even across threads; it returns 1 when already
  // initialised and -1 on failure, so >= 0 accepts both, and a failure is remembered.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Each four characters give at most three bytes, plus three bytes of slack: 100 characters get
  // room for 78 bytes, enough for the 74 of a signature line.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // The end check rejects input where decoding stopped before the last character, so trailing junk
  // is not silently dropped.
  if (text.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return unexpected(std::string("invalid Base64"));
  out.resize(length);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // The comment line is dropped only when there are exactly two lines; a single line is taken as
  // the key line alone. A trailing blank line is not trimmed here, so a file ending in two line
  // breaks fails.
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix))
    lines.erase(lines.begin());
  if (lines.size() != 1)
    return unexpected(std::string("the public key is not a minisign public-key file"));
  // 42 bytes: tag (2) + key id (8) + key (32).
  auto bytes = decode_exact(lines[0], 42, "the public key");
  if (!bytes)
    return unexpected(std::move(bytes).error());
  if (bytes->substr(0, 2) != "Ed")
    return unexpected(std::string("the public key is not an Ed25519 minisign key"));
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text)
    return unexpected(std::string("the public key setting is not Base64"));
  return parse_minisign_public_key(*text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // Trailing empty lines are dropped, so extra blank lines at the end pass while any non-empty
  // fifth line fails.
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return unexpected(std::string("the signature is not a minisign signature file"));

  // 74 bytes: tag (2) + key id (8) + signature (64). Both lines are decoded before the tag is
  // read, so a length error is reported before an unknown algorithm.
  auto signature = decode_exact(lines[1], 74, "the signature");
  if (!signature)
    return unexpected(std::move(signature).error());
  auto global = decode_exact(lines[3], 64, "the comment signature");
  if (!global)
    return unexpected(std::move(global).error());

  MinisignSignature s;
  std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "ED")
    s.prehashed = true;
  else if (algorithm != "Ed")
    return unexpected(std::string("the signature uses an unknown algorithm"));
  copy_into(s.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(s.signature, std::string_view(*signature).substr(10, 64));
  // Assigning the view to the std::string copies it, so the result does not refer into `text`.
  s.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  copy_into(s.global_signature, *global);
  return s;
}

std::string key_id_text(const MinisignKeyId& id) {
  // minisign reads the 8 bytes as a little-endian number and prints it in hexadecimal without
  // leading zeros.
  uint64_t n = 0;
  // i runs from 7 down to 0, so id[7] is shifted in first and ends up most significant: {0x01, 0,
  // 0, 0, 0, 0, 0, 0} gives n = 1 and the text "1".
  for (size_t i = id.size(); i-- > 0;)
    n = n << 8 | id[i];
  // 16 hexadecimal digits at most, plus the terminator.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%" PRIX64, n);
  return digits;
}

Result<void> verify_minisign(const MinisignPublicKey& key,
                             const MinisignSignature& signature,
                             std::string_view data) {
  if (!sodium_ready())
    return unexpected(std::string("the signature library cannot be initialised"));
  // A differing id fails early with both ids named; a matching id alone proves nothing, since both
  // signature checks below still run.
  if (signature.key_id != key.key_id)
    return unexpected("the signature was made with another key (" + key_id_text(signature.key_id) +
                      ", not " + key_id_text(key.key_id) + ")");

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long length = data.size();
  // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 size; the hash is unkeyed.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes, length, nullptr, 0);
    // Repointing bytes and length lets one verify call serve both algorithms; hash stays in scope
    // until that call.
    bytes = hash.data();
    length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), bytes, length, key.key.data()) != 0)
    return unexpected(std::string("the signature does not match the downloaded file"));

  // The global signature covers the 64 signature bytes followed by the comment text, without its
  // prefix or line end.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return unexpected(std::string("the signature's trusted comment has been altered"));
  return {};
}

std::optional<std::string_view> trusted_comment_field(std::string_view comment,
                                                      std::string_view name) {
  // Returns the rest of the first field that begins with `name`: for "timestamp:1\tversion:0.4.7"
  // and "version:", "timestamp:1" fails and "version:0.4.7" gives "0.4.7". The result points into
  // `comment`.
  for (;;) {
    size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(name))
      return field.substr(name.size());
    // The last field is checked before giving up.
    if (tab == std::string_view::npos)
      return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace host
