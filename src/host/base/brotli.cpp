/*
 * Decodes one whole Brotli stream in a single call: all input goes to the library's streaming
 * decoder at once, and its output is drained through a 16 KiB stack buffer into a growing vector.
 */
#include "host/base/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace host {

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state)
    return std::nullopt;

  std::vector<uint8_t> out;
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  uint8_t chunk[16384];
  for (;;) {
    size_t avail_out = sizeof chunk;
    uint8_t* next_out = chunk;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    // The bytes produced are kept before the result is examined, since a final call can both fill
    // part of the chunk and report success.
    out.insert(out.end(), chunk, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0)
          return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the data ended inside the stream
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace host
