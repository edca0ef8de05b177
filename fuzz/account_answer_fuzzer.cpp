// The account server's answers: the reply body is one JSON object or nothing, and an answer
// reaches the start page as JSON text.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "host/base/json.h"
#include "shell/account_client.h"
#include "shell/boot_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = tivenza::shell::read_account_answer(fuzz::text(data, size));
  if (!answer)
    return 0;
  FUZZ_CHECK(answer->is_object());
  tivenza::shell::BootReply reply;
  reply.version = "0.4.6";
  reply.status = std::move(*answer);
  const std::string page_text = host::write_json(tivenza::shell::to_json(reply));
  auto back = host::parse_json(page_text);
  FUZZ_CHECK(back);
  FUZZ_CHECK(back->is_object());
  return 0;
}
