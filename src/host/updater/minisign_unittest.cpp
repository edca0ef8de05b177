/*
 * Tests key and signature parsing and verification against files made by a fixture that wraps the
 * minisign program, plus byte-level cases for key ids and comment fields. The fixture class gets
 * the shared tool in each test's SetUp and a second, separately generated key pair once for the
 * whole suite. Its helpers key() and sign() report failures with EXPECT and still return a value,
 * so a test runs on to its own checks. Damaged signature files are built by editing single lines
 * of a good one, and each case pins the exact error message.
 */
#include "host/updater/minisign.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/fixtures/minisign_tool.h"

namespace host {
namespace {

using tivenza::fixtures::MinisignTool;

constexpr std::string_view kData = "#!/bin/sh\necho installer\n";
constexpr std::string_view kComment = "timestamp:1765000000\tfile:installer\tversion:0.4.7";

// A key pair of the real minisign program, and one of another key.
class Minisign : public ::testing::Test {
 protected:
  // Generated once per suite and kept in a static, so every test compares against the same second
  // key; it is reset in TearDownTestSuite.
  static void SetUpTestSuite() {
    auto other = MinisignTool::generate();
    ASSERT_TRUE(other) << other.error();
    other_.emplace(std::move(*other));
  }
  static void TearDownTestSuite() { other_.reset(); }
  void SetUp() override {
    auto tool = MinisignTool::shared();
    // An ASSERT failing in SetUp ends that test before its body runs.
    ASSERT_TRUE(tool) << tool.error();
    tool_ = *tool;
  }

  static MinisignPublicKey key(const MinisignTool& tool) {
    auto k = parse_minisign_public_key(tool.public_key_file());
    EXPECT_TRUE(k) << k.error();
    // On failure a default key is returned, so the calling test goes on and fails at its own
    // checks.
    return k ? *k : MinisignPublicKey{};
  }
  std::string sign(std::string_view data, std::string_view comment, bool legacy = false) {
    auto s = tool_->sign(data, comment, legacy);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : std::string();
  }

  const MinisignTool* tool_ = nullptr;
  static std::optional<MinisignTool> other_;
};
std::optional<MinisignTool> Minisign::other_;

TEST(MinisignKeyIdText, ReadsLittleEndianWithoutLeadingZeros) {
  // One key in sixteen has a leading zero digit, which minisign does not print.
  EXPECT_EQ(key_id_text({0x08, 0xF0, 0xB8, 0x57, 0x3C, 0x4E, 0x5E, 0x0C}), "C5E4E3C57B8F008");
  // The last byte, 0xEF, is most significant, so the digits are the input bytes in reverse order.
  EXPECT_EQ(key_id_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), "EFCDAB8967452301");
  EXPECT_EQ(key_id_text({}), "0");
}

TEST_F(Minisign, VerifiesBothAlgorithmsOfTheMinisignProgram) {
  const MinisignPublicKey k = key(*tool_);
  // The key id that minisign prints in the public key's comment.
  EXPECT_NE(tool_->public_key_file().find("minisign public key " + key_id_text(k.key_id)),
            std::string::npos)
      << tool_->public_key_file();
  // legacy selects the signing mode; the trace names the tag each mode yields, "Ed" for legacy and
  // "ED" otherwise.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    auto signature = parse_minisign_signature(sign(kData, kComment, legacy));
    ASSERT_TRUE(signature) << signature.error();
    // Only the non-legacy mode signs the BLAKE2b hash.
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_EQ(signature->key_id, k.key_id);
    EXPECT_EQ(signature->trusted_comment, kComment);
    EXPECT_TRUE(verify_minisign(k, *signature, kData));
  }
}

TEST_F(Minisign, TheSettingFormOfThePublicKey) {
  // The setting form is Base64 of the whole public-key file, which decode_minisign_public_key
  // decodes and then parses.
  auto from_setting = decode_minisign_public_key(tool_->public_key_setting());
  ASSERT_TRUE(from_setting) << from_setting.error();
  EXPECT_EQ(from_setting->key, key(*tool_).key);
  EXPECT_EQ(from_setting->key_id, key(*tool_).key_id);
  // The key line alone also reads.
  const std::string& file = tool_->public_key_file();
  // Drops everything up to the first line break, leaving the key line and its final break: one
  // line for split_lines.
  auto line = file.substr(file.find('\n') + 1);
  auto alone = parse_minisign_public_key(line);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->key, from_setting->key);
}

TEST_F(Minisign, RefusesWhatWasNotSignedSo) {
  const MinisignPublicKey k = key(*tool_);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    auto signature = parse_minisign_signature(sign(kData, kComment, legacy));
    ASSERT_TRUE(signature) << signature.error();

    std::string altered(kData);
    // Flipping one bit, adding a byte and removing a byte each break the data signature.
    altered[3] ^= 1;
    auto bad = verify_minisign(k, *signature, altered);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the signature does not match the downloaded file");
    EXPECT_FALSE(verify_minisign(k, *signature, std::string(kData) + "\n"));
    EXPECT_FALSE(verify_minisign(k, *signature, kData.substr(1)));

    MinisignSignature comment = *signature;
    // Only the comment changes, so the data check still passes and the second check fails, with
    // its own message.
    comment.trusted_comment = "timestamp:1765000000\tfile:installer\tversion:9.9.9";
    bad = verify_minisign(k, comment, kData);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the signature's trusted comment has been altered");

    const MinisignPublicKey other = key(*other_);
    // A different key id is caught before any signature check, and the message names both ids.
    bad = verify_minisign(other, *signature, kData);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the signature was made with another key (" +
                               key_id_text(signature->key_id) + ", not " +
                               key_id_text(other.key_id) + ")");
    // Another key that claims this key's id.
    MinisignPublicKey impostor = other;
    // The ids now match, so only the Ed25519 check with the other key's bytes can refuse it.
    impostor.key_id = k.key_id;
    EXPECT_FALSE(verify_minisign(impostor, *signature, kData));
  }
}

TEST_F(Minisign, RefusesDamagedSignatureFiles) {
  const std::string good = sign(kData, kComment);
  // Splits the good file on "\n"; since it ends with a line break, this gives four lines.
  auto lines = [&] {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < good.size()) {
      size_t end = good.find('\n', at);
      out.push_back(good.substr(at, end - at));
      at = end == std::string::npos ? good.size() : end + 1;
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << good;
  auto join = [](std::vector<std::string> l) {
    std::string text;
    for (const std::string& line : l)
      text += line + "\n";
    return text;
  };
  auto with = [&](size_t index, std::string line) {
    auto l = lines;
    l[index] = std::move(line);
    return join(l);
  };
  // Replaces the second tag byte and re-encodes; the line still decodes to 74 bytes, so parsing
  // passes the length checks and reaches the algorithm check.
  std::string unknown_algorithm = [&] {
    auto bytes = decode_base64(lines[1]);
    EXPECT_TRUE(bytes);
    (*bytes)[1] = 'x';
    return tivenza::fixtures::base64(*bytes);
  }();

  // Each case fails at a known step. "cut signature line" keeps 96 characters, which decode to 96
  // / 4 * 3 = 72 bytes and fail the length check; "cut in the last line" leaves a final line that
  // strict Base64 rejects; "bad Base64 in the comment signature" replaces the padding with a '*'
  // outside the alphabet; "no untrusted comment line" puts the signature line first, failing the
  // prefix check.
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"empty", "", "the signature is not a minisign signature file"},
      {"three lines", join({lines[0], lines[1], lines[2]}),
       "the signature is not a minisign signature file"},
      {"cut in the last line", good.substr(0, good.size() - 20),
       "the comment signature is not Base64"},
      {"cut signature line", with(1, lines[1].substr(0, 96)),
       "the signature has 72 bytes instead of 74"},
      {"bad Base64", with(1, "!" + lines[1].substr(1)), "the signature is not Base64"},
      {"bad Base64 in the comment signature", with(3, lines[3].substr(0, 86) + "*="),
       "the comment signature is not Base64"},
      {"no trusted comment line", with(2, "comment: version:0.4.7"),
       "the signature is not a minisign signature file"},
      {"no untrusted comment line", with(0, lines[1]),
       "the signature is not a minisign signature file"},
      {"a fifth line", good + "extra\n", "the signature is not a minisign signature file"},
      {"unknown algorithm", with(1, unknown_algorithm), "the signature uses an unknown algorithm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_minisign_signature(c.text);
    ASSERT_FALSE(parsed);
    // Matching the exact message fixes which check fires first for each damage.
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Windows line ends and no final line end read the same.
  std::string crlf;
  for (const std::string& line : lines)
    crlf += line + "\r\n";
  // split_lines strips the "\r" before each "\n".
  EXPECT_TRUE(parse_minisign_signature(crlf));
  // Without a final line break the last line still ends at the end of the text.
  EXPECT_TRUE(parse_minisign_signature(good.substr(0, good.size() - 1)));
}

TEST(MinisignKey, RefusesWhatIsNotAnEd25519PublicKey) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not Base64", "untrusted comment: x\nRWQ!!!\n"},
      {"short", "untrusted comment: x\nRWQU3k5DSxdb12ujDrBGuAnEci8S4FKd4KEPYfcSfg+TLixUpuqm\n"},
      // "Ex" instead of "Ed".
      {"other algorithm",
       "untrusted comment: x\nRXgU3k5DSxdb12ujDrBGuAnEci8S4FKd4KEPYfcSfg+TLixUpuqmA4Jt\n"},
      {"three lines",
       "untrusted comment: x\nRWQU3k5DSxdb12ujDrBGuAnEci8S4FKd4KEPYfcSfg+TLixUpuqmA4Jt\nx\n"},
  };
  // The cases fail at different steps: Base64 decoding, the 42-byte length, the tag, and the line
  // count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_minisign_public_key(c.text));
  }
  // The two-line form with its comment line is accepted.
  EXPECT_TRUE(
      parse_minisign_public_key("untrusted comment: minisign public key D75B174B434EDE14\n"
                                "RWQU3k5DSxdb12ujDrBGuAnEci8S4FKd4KEPYfcSfg+TLixUpuqmA4Jt\n"));
  EXPECT_FALSE(decode_minisign_public_key("not base64!"));
}

TEST(MinisignComment, TabSeparatedFields) {
  EXPECT_EQ(trusted_comment_field("timestamp:1\tversion:0.4.7", "version:"), "0.4.7");
  EXPECT_EQ(trusted_comment_field("version:v1.0.0", "version:"), "v1.0.0");
  // A field that is present with an empty value gives "", not nullopt.
  EXPECT_EQ(trusted_comment_field("a\tversion:\tb", "version:"), "");
  // Only tabs separate fields, so the one field here does not begin with "version:".
  EXPECT_EQ(trusted_comment_field("timestamp:1 version:0.4.7", "version:"), std::nullopt);
  EXPECT_EQ(trusted_comment_field("", "version:"), std::nullopt);
  // A field must begin with the name, so a name further inside it is not found.
  EXPECT_EQ(trusted_comment_field("xversion:1", "version:"), std::nullopt);
}

}  // namespace
}  // namespace host
