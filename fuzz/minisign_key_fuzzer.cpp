// Minisign public keys: a key file's text or its key line, and the Base64 form of a whole file
// that the settings carry. A key that reads is written back as a key file, in both forms, and
// reads back equal.
#include <charconv>
#include <cstddef>
#include <cstdint>

#include "base64.h"
#include "check.h"
#include "host/updater/minisign.h"

namespace {

bool same_key(const host::MinisignPublicKey& a, const host::MinisignPublicKey& b) {
  return a.key_id == b.key_id && a.key == b.key;
}

// The id is written as minisign prints it: upper-case hexadecimal of the little-endian number,
// and that text reads back to the same 8 bytes.
void check_key_id_text(const host::MinisignKeyId& id) {
  const std::string text = host::key_id_text(id);
  FUZZ_CHECK(!text.empty() && text.size() <= 16);
  FUZZ_CHECK(text.find_first_not_of("0123456789ABCDEF") == std::string::npos);
  uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
  FUZZ_CHECK(error == std::errc() && end == text.data() + text.size());
  host::MinisignKeyId again{};
  for (auto& byte : again) {
    byte = static_cast<uint8_t>(n);
    n >>= 8;
  }
  FUZZ_CHECK(again == id);
}

void check_written_back(const host::MinisignPublicKey& key) {
  std::string bytes = "Ed";
  bytes.append(key.key_id.begin(), key.key_id.end());
  bytes.append(key.key.begin(), key.key.end());
  const std::string file = "untrusted comment: minisign public key " +
                           host::key_id_text(key.key_id) + "\n" + fuzz::base64(bytes) + "\n";
  auto again = host::parse_minisign_public_key(file);
  FUZZ_CHECK(again && same_key(*again, key));
  auto setting = host::decode_minisign_public_key(fuzz::base64(file));
  FUZZ_CHECK(setting && same_key(*setting, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (auto key = host::parse_minisign_public_key(text)) {
    check_key_id_text(key->key_id);
    check_written_back(*key);
  } else {
    FUZZ_CHECK(!key.error().empty());
  }
  if (auto key = host::decode_minisign_public_key(text))
    check_written_back(*key);
  if (auto bytes = host::decode_base64(text))
    FUZZ_CHECK(bytes->size() <= text.size() / 4 * 3);
  return 0;
}
