// The six argument readers of page calls, on payloads that a page sends as JSON text.
#include <cstddef>
#include <cstdint>

#include "args.h"
#include "host/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto payload = host::parse_json(fuzz::text(data, size));
  if (!payload)
    return 0;
  host::CommandCall call;
  call.name = "fuzz";
  call.payload = std::move(*payload);
  fuzz::read_args(call);
  return 0;
}
