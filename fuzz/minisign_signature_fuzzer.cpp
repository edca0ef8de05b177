// Minisign signature files with their trusted comment. Any text: a signature that reads is
// checked against a key whose secret half no one has, and never passes; the fields of its trusted
// comment are read. Then the input signed with a key of our own (its first line the trusted
// comment) makes a file that reads and verifies, and fails for other bytes.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base64.h"
#include "check.h"
#include "host/updater/minisign.h"

namespace {

// A key pair the fuzzer signs with. Its public half is kept in the minisign key form that
// verify_minisign takes.
struct SigningKey {
  host::MinisignPublicKey public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

// Derived once, on first use, from a fixed seed, so every run signs with the same key. sodium_init
// must succeed before the key is derived.
const SigningKey& signing_key() {
  static const SigningKey key = [] {
    FUZZ_CHECK(sodium_init() >= 0);
    SigningKey k;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<unsigned char>(i * 7 + 1);
    crypto_sign_seed_keypair(k.public_key.key.data(), k.secret.data(), seed.data());
    // Fixed id that signature_file writes into the signature line and that the parser must return.
    k.public_key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    return k;
  }();
  return key;
}

// Detached signature of the bytes, returned as a string so it can be joined into the file's Base64
// lines.
std::string sign(const SigningKey& key, const unsigned char* bytes, size_t size) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes, size,
                       key.secret.data());
  return signature;
}

// A signature file as the minisign tool writes it.
std::string signature_file(std::string_view data, std::string_view comment, bool prehashed) {
  const SigningKey& key = signing_key();
  std::string signature;
  // The prehashed form signs the 64-byte generic hash of the data, while the plain form signs the
  // data itself.
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    signature = sign(key, hash.data(), hash.size());
  } else {
    signature = sign(key, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  // The global signature covers the data signature followed by the trusted comment, so changing
  // the comment invalidates it.
  const std::string signed_comment = signature + std::string(comment);
  const std::string global = sign(
      key, reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size());
  // The two-byte tag marks the form, ED for prehashed and Ed for plain, and is followed by the
  // 8-byte key id and the signature.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(key.public_key.key_id.begin(), key.public_key.key_id.end());
  line += signature;
  return "untrusted comment: signature from the fuzzer\n" + fuzz::base64(line) +
         "\ntrusted comment: " + std::string(comment) + "\n" + fuzz::base64(global) + "\n";
}

// For arbitrary text, a parse failure must carry a message. A parsed signature must never verify
// against a key of all 0x5a bytes carrying the signature's own id.
void check_any_text(std::string_view text) {
  auto signature = host::parse_minisign_signature(text);
  if (!signature) {
    FUZZ_CHECK(!signature.error().empty());
    return;
  }
  FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
  host::MinisignPublicKey stranger;
  stranger.key_id = signature->key_id;
  stranger.key.fill(0x5a);
  FUZZ_CHECK(!host::verify_minisign(stranger, *signature, "installer bytes"));
  // Field lookups, including an empty field name, run only to catch crashes; their results are
  // discarded.
  for (std::string_view field : {"version:", "file:", "timestamp:", ""})
    (void)host::trusted_comment_field(signature->trusted_comment, field);
}

void check_signed_input(std::string_view data) {
  // The trusted comment is the input's first line with trailing carriage returns removed, so
  // "v1\r\r\nrest" gives "v1" and the comment stays one line.
  std::string_view comment = data.substr(0, data.find('\n'));
  while (comment.ends_with('\r'))
    comment.remove_suffix(1);
  // The low bit of the first byte picks the form, so both forms are exercised. Empty input uses
  // the prehashed form.
  const bool prehashed = data.empty() || (data[0] & 1) == 0;
  auto signature = host::parse_minisign_signature(signature_file(data, comment, prehashed));
  FUZZ_CHECK(signature);
  FUZZ_CHECK(signature->prehashed == prehashed);
  FUZZ_CHECK(signature->trusted_comment == comment);
  const host::MinisignPublicKey& key = signing_key().public_key;
  FUZZ_CHECK(host::verify_minisign(key, *signature, data));
  // Appending a byte to the data must break the data signature, and appending to the trusted
  // comment must break the global signature.
  FUZZ_CHECK(!host::verify_minisign(key, *signature, std::string(data) + "x"));
  host::MinisignSignature altered = *signature;
  altered.trusted_comment += "x";
  FUZZ_CHECK(!host::verify_minisign(key, altered, data));
}

}  // namespace

// Each input is checked both as a signature file's text and as data signed with the fuzzer's key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  check_any_text(text);
  check_signed_input(text);
  return 0;
}
