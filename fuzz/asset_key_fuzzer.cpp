// Local page paths: any path gives an absolute key, and a path that finds a file finds one of
// the keys that its lookup order names, with the file's bytes.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "host/app/assets.h"

namespace {

std::vector<uint8_t> compress(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

struct Files {
  std::vector<uint8_t> index = compress("index");
  std::vector<uint8_t> docs = compress("docs");
  std::vector<uint8_t> about = compress("about");
  std::vector<uint8_t> space = compress("space");
  std::vector<uint8_t> broken = [] {
    std::vector<uint8_t> v = compress("broken page text");
    v.resize(v.size() / 2);
    return v;
  }();
  std::vector<host::AssetEntry> entries = {{"/index.html", index},
                                           {"/docs/index.html", docs},
                                           {"/about.html", about},
                                           {"/a b/c.html", space},
                                           {"/broken.html", broken}};
  host::EmbeddedAssets assets{host::AssetTable{entries, {}, {}}};
};

const Files& files() {
  static const Files* f = new Files;
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string key = host::asset_key(path);
  FUZZ_CHECK(key.starts_with("/"));

  auto found = host::find_local_asset(files().assets, path);
  // The start page is the last resort, so every path finds a file.
  FUZZ_CHECK(found);
  const bool named = found->key == key || found->key == key + ".html" ||
                     found->key == key + "/index.html" || found->key == "/index.html";
  FUZZ_CHECK(named);
  auto bytes = files().assets.get(found->key);
  FUZZ_CHECK(bytes && *bytes == found->bytes);
  return 0;
}
