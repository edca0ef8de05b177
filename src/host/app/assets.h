// The front-end files that a program carries inside itself, and how local page paths find them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One embedded file: its absolute key ("/index.html") and its Brotli-compressed content.
struct AssetEntry {
  std::string_view key;
  std::span<const uint8_t> data;
};

struct PageCspHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

// Constant data in the program image: making or moving a table allocates nothing.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> global_csp_hashes;
  std::span<const PageCspHashes> page_csp_hashes;
};

// The host's interface to a program's embedded files. Implementations are immutable and may be
// used from any number of threads at once.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  virtual void prepare() {}
  // The decoded file under exactly `key` (byte-wise, case-sensitive), in a new buffer each call.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view key) const = 0;
  // Every file with its stored (still compressed) bytes, in table order.
  virtual std::span<const AssetEntry> entries() const = 0;
  // The global hashes first, then those stored for `page_key`.
  virtual std::vector<std::string_view> page_csp_hashes(std::string_view page_key) const = 0;
};

class EmbeddedAssets final : public AssetProvider {
 public:
  explicit EmbeddedAssets(AssetTable table) : table_(table) {}

  std::optional<std::vector<uint8_t>> get(std::string_view key) const override;
  std::span<const AssetEntry> entries() const override { return table_.entries; }
  std::vector<std::string_view> page_csp_hashes(std::string_view page_key) const override;

 private:
  AssetTable table_;
};

// The key of a local page path: query and fragment dropped, one trailing "/" removed,
// percent-decoded, empty → "index.html", made absolute. "", "/", "index.html", "/index.html" and
// "/index.html/" all give "/index.html".
std::string asset_key(std::string_view path);

struct LocalAsset {
  std::string key;  // the key that was found
  std::vector<uint8_t> bytes;
};

// Finds the file for a local page path: the path itself, then the path with ".html", then the
// path followed by "/index.html", and last "index.html". Nothing when none of them is there.
std::optional<LocalAsset> find_local_asset(const AssetProvider& assets, std::string_view path);

}  // namespace host
