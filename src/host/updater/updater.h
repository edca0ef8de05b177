// The application updater: checks an endpoint for a newer release, downloads it reporting each
// chunk, verifies its minisign signature with the configured public key, and hands it to the
// platform's installer, after which the process ends with exit code 0.
//
// An updater is assembled by an UpdaterBuilder, taken from the application
// (updater_builder_from_app) with the application's updater settings, version and installer
// hand-over; endpoints and request headers are added, then it is built. Errors are descriptions
// in English, for the program to put after its own text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "host/app/app.h"
#include "host/base/json.h"
#include "host/base/result.h"
#include "host/base/semver.h"
#include "host/net/http_client.h"
#include "host/net/url.h"
#include "host/updater/installer.h"
#include "host/updater/minisign.h"
#include "host/updater/release.h"

namespace host {

// Bounds on what an update keeps in memory.
inline constexpr uint64_t kMaxReleaseBytes = 1 << 20;
inline constexpr uint64_t kMaxInstallerBytes = uint64_t(512) << 20;
// A check or download that receives nothing for this long fails; one that keeps moving is never
// cut, however long it takes.
inline constexpr std::chrono::seconds kUpdateStallTimeout{60};

// The application's updater settings object.
struct UpdaterSettings {
  std::string pubkey;                    // "pubkey": Base64 of a minisign public-key file
  bool allow_http = false;               // "dangerousInsecureTransportProtocol"
  bool require_signed_version = false;   // "requireSignedVersion"
  std::string install_mode = "passive";  // "windows": {"installMode": ...}
};
Result<UpdaterSettings> parse_updater_settings(const Json& settings);

// The updater's part of an application: the platform's installer hand-over and how the process
// ends once an installer has started. Managed state, registered by updater_plugin().
struct UpdaterFacility {
  std::shared_ptr<InstallerLauncher> launcher;
  // Runs the host's exit clean-up and ends the process with code 0; it returns only when a test
  // has replaced it.
  std::function<void()> exit_after_install;
  std::chrono::seconds stall_timeout = kUpdateStallTimeout;
};

// An AppBuilder plugin that gives the application its updater.
std::function<Result<void>(App&)> updater_plugin(
    std::shared_ptr<InstallerLauncher> launcher,
    std::chrono::seconds stall_timeout = kUpdateStallTimeout);

// What install() needs besides the release.
struct InstallContext {
  std::shared_ptr<InstallerLauncher> launcher;
  Result<std::filesystem::path> program = unexpected(std::string("no program"));
  std::vector<std::string> arguments;
  std::function<void()> exit_after_install;
};

// Called for each received chunk of the download, in order, before it is kept: its length and
// the download's announced length (none when unknown).
using UpdateChunkCallback =
    std::function<void(uint64_t chunk_length, std::optional<uint64_t> content_length)>;
// Called once when the whole download has arrived, before the signature is checked.
using UpdateFinishCallback = std::function<void()>;

// A newer release that a check found.
class Update {
 public:
  const Release& release() const { return release_; }

  // The installer's bytes, downloaded with "Accept: application/octet-stream", and with the
  // header list when the release lies at the endpoint's origin.
  asio::awaitable<Result<std::string>> download(UpdateChunkCallback on_chunk,
                                                UpdateFinishCallback on_finish) const;
  // The release's signature over `bytes`, with the trusted public key, and the signed version
  // when it is required.
  Result<void> verify_signature(std::string_view bytes) const;
  // Verifies, then hands the bytes to the installer and ends the process; returns only on an
  // error, or when a test's exit_after_install returns.
  Result<void> install(std::string_view bytes) const;

 private:
  friend class Updater;
  Update() = default;

  Release release_;
  HttpClient client_{HttpClientSettings{}};
  HttpHeaders headers_;
  Origin endpoint_origin_;
  MinisignPublicKey key_;
  bool require_signed_version_ = false;
  std::string install_mode_;
  UpdateTarget target_;
  std::shared_ptr<const InstallContext> install_;
};

class Updater {
 public:
  // Asks each endpoint in turn; the first that answers decides. Nothing when there is no newer
  // release. No time-out, only the stall limit.
  asio::awaitable<Result<std::optional<Update>>> check() const;

 private:
  friend class UpdaterBuilder;
  Updater() = default;

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  SemVer current_version_;
  UpdateTarget target_;
  std::vector<Url> endpoints_;
  HttpHeaders headers_;
  HttpClient client_{HttpClientSettings{}};
  std::shared_ptr<const InstallContext> install_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterSettings settings, SemVer current_version);

  // Replaces the endpoint list; refuses an endpoint that is not https unless plain http is
  // allowed by the settings.
  Result<void> set_endpoints(const std::vector<Url>& endpoints);
  // Adds a header to the requests to the endpoint's origin: the check, and the download when the
  // release lies there; a redirect elsewhere leaves it out.
  Result<void> add_header(std::string name, std::string value);
  void set_target(Result<UpdateTarget> target) { target_ = std::move(target); }
  void set_user_agent(std::string user_agent) { user_agent_ = std::move(user_agent); }
  void set_install_context(InstallContext context) { install_ = std::move(context); }
  void set_stall_timeout(std::chrono::seconds timeout) { stall_timeout_ = timeout; }

  // Fails without an endpoint, on an unknown platform or an invalid public key.
  Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  SemVer current_version_;
  Result<UpdateTarget> target_ = current_update_target();
  std::string user_agent_;
  std::chrono::seconds stall_timeout_ = kUpdateStallTimeout;
  std::vector<Url> endpoints_;
  HttpHeaders headers_;
  InstallContext install_;
};

// A builder with the application's updater settings, its package version, this platform's target,
// the updater's user agent and the application's installer hand-over.
Result<UpdaterBuilder> updater_builder_from_app(App& app);

}  // namespace host
