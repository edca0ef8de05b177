// The account server's answers: the reply body is one JSON object or nothing, and an answer
// reaches the start page as JSON text, inside the reply object.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "host/base/json.h"
#include "shell/account_client.h"
#include "shell/boot_status.h"

namespace {

// Takes every part of a JSON text.
struct AnyJson final : host::JsonEvents {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number(std::string_view) override { return true; }
  bool string(std::string&) override { return true; }
  bool start_object() override { return true; }
  bool key(std::string&) override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = tivenza::shell::read_account_answer(fuzz::text(data, size));
  if (!answer)
    return 0;
  FUZZ_CHECK(answer->is_object());
  tivenza::shell::BootReply reply;
  reply.version = "0.4.6";
  reply.status = std::move(*answer);
  const std::string page_text = host::write_json(tivenza::shell::to_json(reply));
  // The reply object holds the answer: one level deeper than the answer's own nesting.
  AnyJson any;
  FUZZ_CHECK(page_text.starts_with('{'));
  FUZZ_CHECK(host::read_json(page_text, any, host::kJsonMaxDepth + 1));
  return 0;
}
