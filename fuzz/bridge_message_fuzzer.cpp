// The page bridge's call messages: what the isolated world posts, read as the host reads it, its
// payload decoded, and its arguments read.
#include <cstddef>
#include <cstdint>

#include "args.h"
#include "host/base/json.h"
#include "host/ipc/bridge_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::BridgeMessage message;
  if (!host::parse_bridge_message(fuzz::text(data, size), message))
    return 0;
  host::CommandCall call;
  call.name = message.command;
  if (message.raw) {
    // The backend decodes the payload's Base64 with its platform's decoder; here the readers
    // see the bytes as they came.
    call.payload = std::vector<uint8_t>(message.payload.begin(), message.payload.end());
  } else {
    auto payload = host::parse_json(message.payload);
    if (!payload)
      return 0;
    call.payload = std::move(*payload);
  }
  fuzz::read_args(call);
  return 0;
}
