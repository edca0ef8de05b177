// Assembling an application before it runs: URI schemes, plugins, managed state, the command
// handler and the setup hook. The platform backend builds and runs what was assembled.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/app/app.h"
#include "host/base/result.h"

namespace host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::vector<uint8_t> body;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;  // Content-Type among them
  std::vector<uint8_t> body;
};

// Answers one scheme request, once, from any thread.
class SchemeResponder {
 public:
  using Respond = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Respond respond) : respond_(std::move(respond)) {}

  void respond(SchemeResponse response) {
    if (auto r = std::exchange(respond_, nullptr))
      r(std::move(response));
  }

 private:
  Respond respond_;
};

// Serves the requests of one URI scheme. Called on the main thread; may answer later.
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

struct SchemeOptions {
  // Pages of secure origins (https) may load it as they load their own content: fetches from
  // them are not refused as mixed content.
  bool secure = false;
  // Pages may fetch it and show it as an image, but it is never loaded as a document or frame:
  // a navigation to it is ignored.
  bool never_a_document = false;
};

struct SchemeRegistration {
  std::string scheme;
  SchemeHandler handler;
  SchemeOptions options;
};

// Called on the main thread of the running instance when the program is launched again.
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

using SetupHook = std::function<Result<void>(App&)>;

class AppBuilder {
 public:
  AppBuilder& register_uri_scheme(std::string scheme,
                                  SchemeHandler handler,
                                  SchemeOptions options = {}) {
    schemes_.push_back({std::move(scheme), std::move(handler), options});
    return *this;
  }
  AppBuilder& single_instance(SecondInstanceHandler handler) {
    single_instance_ = std::move(handler);
    return *this;
  }
  // A plugin: initialised with the application, in the order added.
  AppBuilder& plugin(std::function<Result<void>(App&)> init) {
    plugins_.push_back(std::move(init));
    return *this;
  }
  // Managed state, made from `args` when the application is built.
  template <class T, class... Args>
  AppBuilder& manage(Args... args) {
    states_.push_back(
        [... args = std::move(args)](App& app) mutable { app.manage<T>(std::move(args)...); });
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  const std::vector<SchemeRegistration>& schemes() const { return schemes_; }
  const SecondInstanceHandler& second_instance_handler() const { return single_instance_; }
  const std::vector<std::function<Result<void>(App&)>>& plugins() const { return plugins_; }
  const CommandHandler& command_handler() const { return invoke_handler_; }
  const SetupHook& setup_hook() const { return setup_; }
  void apply_states(App& app) const {
    for (const auto& s : states_)
      s(app);
  }

 private:
  std::vector<SchemeRegistration> schemes_;
  SecondInstanceHandler single_instance_;
  std::vector<std::function<Result<void>(App&)>> plugins_;
  std::vector<std::function<void(App&)>> states_;
  CommandHandler invoke_handler_;
  SetupHook setup_;
};

}  // namespace host
