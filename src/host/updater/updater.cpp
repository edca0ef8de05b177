/*
 * Builds and runs the application's updater. parse_updater_settings reads the plugin
 * configuration, and updater_plugin registers an UpdaterFacility holding the installer launcher,
 * an exit routine and the stall time. updater_builder_from_app combines both into an
 * UpdaterBuilder, whose build() checks endpoints, target and public key and sets up the HTTP
 * client. Updater::check asks the endpoints in turn and returns an Update carrying all that later
 * steps need. Update::download fetches the installer under a size limit, and Update::install
 * verifies its minisign signature before handing it to the launcher and optionally exiting.
 */
#include "host/updater/updater.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace host {
namespace {

// Ends a transfer from its chunk callback; the reason is kept beside it.
struct StopTransfer : std::runtime_error {
  StopTransfer() : std::runtime_error("stopped by the updater") {}
};

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

bool is_token_char(char c) {
  // The non-alphanumeric characters allowed in an HTTP token, the form a header name must take.
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// A GET that asks for `type`, with the updater's headers when it goes to the endpoint's origin:
// they are for the update server alone.
HttpRequest updater_request(std::string url,
                            const char* type,
                            const HttpHeaders& headers,
                            const Origin& endpoint) {
  // Every request carries an Accept of `type`. The configured headers are added only when the
  // target's origin matches the endpoint's, so an installer hosted on another host gets only the
  // Accept header.
  HttpRequest request(HttpMethod::Get, std::move(url), {{"Accept", type}});
  auto target = Url::parse(request.url);
  if (target && target->origin().same_as(endpoint))
    request.same_origin_headers = headers;
  return request;
}

// The description of a failed transfer, for what it was fetching.
std::string transfer_error(const HttpError& error,
                           const std::optional<std::string>& stopped,
                           std::string_view what) {
  // A reason stored by a chunk callback before it threw StopTransfer takes precedence over the
  // client's message, e.g. "the release is larger than ... bytes".
  if (stopped)
    return *stopped;
  return "the " + std::string(what) + " failed: " + error.message;
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& settings) {
  if (!settings.is_object())
    return unexpected(std::string("the updater settings are not an object"));
  UpdaterSettings s;
  auto pubkey = settings.find("pubkey");
  // The public key is the only required member; a missing or non-text key fails the whole parse.
  if (pubkey == settings.end() || !pubkey->is_string())
    return unexpected(std::string("the updater settings have no public key"));
  s.pubkey = pubkey->get<std::string>();
  // An absent flag leaves the field as UpdaterSettings set it, while a present non-boolean one is
  // an error naming it.
  auto flag = [&](const char* name, bool& out) -> Result<void> {
    auto it = settings.find(name);
    if (it == settings.end())
      return {};
    if (!it->is_boolean())
      return unexpected(std::string("the updater setting ") + name + " is not a boolean");
    out = it->get<bool>();
    return {};
  };
  if (auto ok = flag("dangerousInsecureTransportProtocol", s.allow_http); !ok)
    return unexpected(std::move(ok).error());
  if (auto ok = flag("requireSignedVersion", s.require_signed_version); !ok)
    return unexpected(std::move(ok).error());
  // "windows", if present, must be an object, and its "installMode", if present, a text. Any other
  // shape gives one generic error.
  if (auto windows = settings.find("windows"); windows != settings.end()) {
    auto mode = windows->is_object() ? windows->find("installMode") : windows->end();
    if (!windows->is_object() || (mode != windows->end() && !mode->is_string()))
      return unexpected(std::string("the updater's installer settings are invalid"));
    if (mode != windows->end())
      s.install_mode = mode->get<std::string>();
  }
  return s;
}

std::function<Result<void>(App&)> updater_plugin(std::shared_ptr<InstallerLauncher> launcher,
                                                 std::chrono::seconds stall_timeout) {
  // The App's address is captured for the exit routine. That routine runs the app's cleanup and
  // flushes all C output streams, then _Exit(0) ends the process without running atexit handlers
  // or static destructors.
  return [launcher = std::move(launcher), stall_timeout](App& app) -> Result<void> {
    App* handle = &app;
    app.manage<UpdaterFacility>(UpdaterFacility{launcher,
                                                [handle] {
                                                  handle->cleanup_before_exit();
                                                  std::fflush(nullptr);
                                                  std::_Exit(0);
                                                },
                                                stall_timeout});
    return {};
  };
}

// --- builder -------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, SemVer current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

// All or nothing: endpoints are checked into a local list, and endpoints_ is replaced only when
// every one passes. A refused endpoint leaves the previous list in place.
Result<void> UpdaterBuilder::set_endpoints(const std::vector<Url>& endpoints) {
  std::vector<Url> checked;
  for (const Url& endpoint : endpoints) {
    auto ok = check_endpoint(endpoint, settings_.allow_http);
    if (!ok)
      return unexpected(std::move(ok).error());
    checked.push_back(std::move(*ok));
  }
  endpoints_ = std::move(checked);
  return {};
}

Result<void> UpdaterBuilder::add_header(std::string name, std::string value) {
  // A name must be non-empty and consist of token characters. The value may not hold CR, LF or
  // NUL, which would break the header line.
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
    return unexpected("invalid header name \"" + name + "\"");
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end at it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return unexpected("invalid value for the header " + name);
  headers_.push_back({std::move(name), std::move(value)});
  return {};
}

Result<Updater> UpdaterBuilder::build() const {
  // The checks run in a fixed order, so an empty endpoint list is reported before a target or key
  // error.
  if (endpoints_.empty())
    return unexpected(std::string("no update endpoint is set"));
  if (!target_)
    return unexpected(target_.error());
  // Whitespace around the configured key is trimmed before decoding.
  auto key = decode_minisign_public_key(trim(settings_.pubkey));
  if (!key)
    return unexpected("the updater's public key is invalid: " + key.error());
  Updater u;
  u.settings_ = settings_;
  u.key_ = *key;
  u.current_version_ = current_version_;
  u.target_ = *target_;
  u.endpoints_ = endpoints_;
  u.headers_ = headers_;
  // No time-out: a slow endpoint or a long download is waited for while bytes arrive. The
  // low-speed limit counts only once a connection is set up, so setting one up (the TLS
  // handshake included) gets the stall time too. Bodies are taken as sent, so that the received
  // bytes and the announced length count the same thing.
  HttpClientSettings http;
  http.user_agent = user_agent_;
  http.connect_timeout = stall_timeout_;
  http.stall_timeout = stall_timeout_;
  http.accept_encoding = false;
  http.https_to_http_redirects = false;
  u.client_ = HttpClient(std::move(http));
  // The install context is shared and const, so every Update made from this Updater refers to the
  // same one.
  u.install_ = std::make_shared<const InstallContext>(install_);
  return u;
}

Result<UpdaterBuilder> updater_builder_from_app(App& app) {
  // Fails unless updater_plugin has registered its facility and the plugin configuration has an
  // "updater" member.
  auto* facility = app.try_state<UpdaterFacility>();
  if (!facility)
    return unexpected(std::string("the application has no updater"));
  const auto& plugins = app.context().plugin_config;
  auto config = plugins.find("updater");
  if (config == plugins.end())
    return unexpected(std::string("the application has no updater settings"));
  auto settings = parse_updater_settings(config->second);
  if (!settings)
    return unexpected(std::move(settings).error());

  UpdaterBuilder builder(std::move(*settings), app.package_version());
  auto target = current_update_target();
  // A failed target is still handed to the builder so that build() reports its error. Here it only
  // makes the user agent say "unknown".
  std::string platform = target ? target->os + " " + target->arch : "unknown";
  builder.set_target(std::move(target));
  builder.set_stall_timeout(facility->stall_timeout);
  // For identifier "app.id" and version 1.2.3 on Linux x86_64, this gives "app.id-updater/1.2.3
  // (linux x86_64)".
  builder.set_user_agent(app.context().identifier + "-updater/" + to_string(app.package_version()) +
                         " (" + platform + ")");
  builder.set_install_context(InstallContext{facility->launcher, app.path().executable(),
                                             app.arguments(), facility->exit_after_install});
  return builder;
}

// --- check ---------------------------------------------------------------------------------

asio::awaitable<Result<std::optional<Update>>> Updater::check() const {
  // Endpoints are asked in the configured order. A transfer error, a non-success status or an
  // unreadable release records last_error and moves on to the next endpoint. A 204 or a release
  // that is not newer ends the check with no update.
  const std::vector<std::string> keys = platform_keys(target_);
  std::string last_error;
  for (const Url& endpoint : endpoints_) {
    std::string body;
    std::optional<std::string> stopped;
    // Stops at once on a non-success status without collecting the body, and stops when the
    // collected body would exceed kMaxReleaseBytes. Each time, the reason is stored before
    // throwing.
    auto on_body = [&](const HttpResponseHead& head, std::string_view chunk) {
      if (!is_success(head.status)) {
        // Only the status matters: the body is not read.
        stopped = "the update endpoint answered with status " + std::to_string(head.status);
        throw StopTransfer();
      }
      if (body.size() + chunk.size() > kMaxReleaseBytes) {
        stopped = "the release is larger than " + std::to_string(kMaxReleaseBytes) + " bytes";
        throw StopTransfer();
      }
      body.append(chunk);
    };
    HttpRequest request = updater_request(fill_endpoint(endpoint.href(), current_version_, target_),
                                          "application/json", headers_, endpoint.origin());
    auto head = co_await client_.send_streaming(std::move(request), on_body);
    if (!head) {
      last_error = transfer_error(head.error(), stopped, "update check");
      continue;
    }
    if (head->status == 204)
      co_return std::optional<Update>();
    // Checked again after the send because a response without a body never reaches on_body.
    if (!is_success(head->status)) {
      last_error = "the update endpoint answered with status " + std::to_string(head->status);
      continue;
    }
    auto release = read_release(body, current_version_, keys);
    if (!release) {
      last_error = std::move(release).error();
      continue;
    }
    if (!*release)
      co_return std::optional<Update>();

    // The Update keeps the client, the headers and the answering endpoint's origin, so its
    // download applies the same origin rule for headers as the check.
    Update update;
    update.release_ = std::move(**release);
    update.client_ = client_;
    update.headers_ = headers_;
    update.endpoint_origin_ = endpoint.origin();
    update.key_ = key_;
    update.require_signed_version_ = settings_.require_signed_version;
    update.install_mode_ = settings_.install_mode;
    update.target_ = target_;
    update.install_ = install_;
    co_return std::optional<Update>(std::move(update));
  }
  // Reached only when every endpoint failed; the error is the last one recorded.
  co_return unexpected(std::move(last_error));
}

// --- download, signature, install ----------------------------------------------------------

asio::awaitable<Result<std::string>> Update::download(UpdateChunkCallback on_chunk,
                                                      UpdateFinishCallback on_finish) const {
  std::string bytes;
  std::optional<std::string> stopped;
  auto on_body = [&](const HttpResponseHead& head, std::string_view chunk) {
    if (!is_success(head.status)) {
      stopped = "the download answered with status " + std::to_string(head.status);
      throw StopTransfer();
    }
    // The announced length is checked on every chunk along with the running total, so an oversized
    // Content-Length stops the transfer at the first chunk.
    const std::optional<uint64_t> total = head.content_length();
    if ((total && *total > kMaxInstallerBytes) ||
        bytes.size() + chunk.size() > kMaxInstallerBytes) {
      stopped = "the installer is larger than " + std::to_string(kMaxInstallerBytes) + " bytes";
      throw StopTransfer();
    }
    // Reserves once, on the first chunk, when a length is announced.
    if (bytes.empty() && total)
      bytes.reserve(*total);
    // on_chunk receives the chunk's size and the total when it is known. on_finish runs only after
    // a successful transfer.
    if (on_chunk)
      on_chunk(chunk.size(), total);
    bytes.append(chunk);
  };
  HttpRequest request =
      updater_request(release_.url, "application/octet-stream", headers_, endpoint_origin_);
  auto head = co_await client_.send_streaming(std::move(request), on_body);
  if (!head)
    co_return unexpected(transfer_error(head.error(), stopped, "download"));
  if (!is_success(head->status))
    co_return unexpected("the download answered with status " + std::to_string(head->status));
  if (on_finish)
    on_finish();
  co_return bytes;
}

Result<void> Update::verify_signature(std::string_view bytes) const {
  // The signature text is Base64 of a minisign signature file. It is trimmed, decoded, parsed,
  // then checked against the downloaded bytes with the configured key.
  auto file = decode_base64(trim(release_.signature));
  if (!file)
    return unexpected(std::string("the release's signature is not Base64"));
  auto signature = parse_minisign_signature(*file);
  if (!signature)
    return unexpected(std::move(signature).error());
  if (auto ok = verify_minisign(key_, *signature, bytes); !ok)
    return ok;
  if (!require_signed_version_)
    return {};
  // With requireSignedVersion set, the trusted comment must hold a "version:" field. Once its
  // leading "v" is removed, it must equal version_text: a signed "v0.5.0" matches release "0.5.0",
  // while "0.4.9" is refused.
  auto signed_version = trusted_comment_field(signature->trusted_comment, "version:");
  if (!signed_version)
    return unexpected(std::string("the signature does not name the version it was made for"));
  if (strip_version_prefix(*signed_version) != release_.version_text)
    return unexpected("the signature was made for version " + std::string(*signed_version) +
                      ", not " + release_.version_text);
  return {};
}

Result<void> Update::install(std::string_view bytes) const {
  // The signature is verified on every install before anything is launched, so an installer that
  // fails it is never started.
  if (auto ok = verify_signature(bytes); !ok)
    return ok;
  if (!install_ || !install_->launcher)
    return unexpected(std::string("the application cannot start installers"));
  if (!install_->program)
    return unexpected(install_->program.error());
  // The launcher gets the bytes and a plain file name from installer_file_name. It also gets the
  // bundle kind, the install mode, the running program and its arguments, and the version.
  InstallRequest request{bytes,
                         installer_file_name(release_.url, target_),
                         target_.bundle_type,
                         install_mode_,
                         *install_->program,
                         install_->arguments,
                         release_.version_text};
  if (auto ok = install_->launcher->launch(request); !ok)
    return ok;
  // Runs only after the launcher reports success; with the routine from updater_plugin, it ends
  // the process.
  if (install_->exit_after_install)
    install_->exit_after_install();
  return {};
}

}  // namespace host
