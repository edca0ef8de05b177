/*
 * Finds embedded files by exact key, Brotli-decoding them on each request, and collects the CSP
 * hashes for a page. It also turns request paths into asset keys. relative_page_path normalises
 * the path once. asset_key makes the result absolute. find_local_asset tries a short list of keys
 * built from it and ends with the start page.
 */
#include "host/app/assets.h"

#include "host/base/brotli.h"
#include "host/net/url.h"

namespace host {

std::optional<std::vector<uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  for (const AssetEntry& e : table_.entries) {
    // The scan stops at the first matching key. A stream that fails to decode yields nothing
    // instead of continuing the scan.
    if (e.key == key)
      return brotli_decode(e.data);
  }
  return std::nullopt;
}

std::vector<std::string_view> EmbeddedAssets::page_csp_hashes(std::string_view page_key) const {
  // Global hashes come first.
  std::vector<std::string_view> out(table_.global_csp_hashes.begin(),
                                    table_.global_csp_hashes.end());
  // Every matching page entry is appended, in table order.
  for (const PageCspHashes& p : table_.page_csp_hashes) {
    if (p.page_key == page_key)
      out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

namespace {

// The decoded page path without its leading "/"; empty paths name the start page.
std::string relative_page_path(std::string_view path) {
  // Query and fragment are cut before decoding, so an encoded "?" stays in the path.
  // "/index.html?r=logout" becomes "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  // Only one slash is removed: "/docs/" becomes "/docs".
  if (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // "" and "/" both reach this point empty and name the start page.
  if (decoded.empty())
    return "index.html";
  // Only one leading slash is removed.
  if (decoded.front() == '/')
    decoded.erase(0, 1);
  return decoded;
}

}  // namespace

std::string asset_key(std::string_view path) {
  return "/" + relative_page_path(path);
}

std::optional<LocalAsset> find_local_asset(const AssetProvider& assets, std::string_view path) {
  const std::string rel = relative_page_path(path);
  // For "/docs", the keys "/docs" and "/docs.html" are missing and "/docs/index.html" is found.
  // The start page comes last.
  const std::string candidates[] = {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html",
                                    "/index.html"};
  for (const std::string& key : candidates) {
    // A file that is missing and a file that fails to decode are treated the same, so the next
    // candidate is tried.
    if (auto bytes = assets.get(key))
      return LocalAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace host
