// Assembling an application before it runs: URI schemes, plugins, managed state, the command
// handler and the setup hook. The platform backend builds and runs what was assembled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  // Kept until the web view no longer needs the body (an accounting of its memory, for one).
  std::shared_ptr<const void> body_hold;
};

// Answers one scheme request, once, from any thread. Copies share one request: the first answer
// wins and later ones are dropped. When the last copy goes away unanswered, the request gets the
// fallback answer (500 with an empty body unless set) on the thread where that happens.
class SchemeResponder {
 public:
  using Respond = std::function<void(SchemeResponse)>;
  // `cancelled`, when given, becomes true once the page no longer waits for the answer.
  explicit SchemeResponder(Respond respond,
                           std::shared_ptr<const std::atomic<bool>> cancelled = nullptr)
      : channel_(std::make_shared<Channel>(std::move(respond), std::move(cancelled))) {}

  void respond(SchemeResponse response) { channel_->respond(std::move(response)); }
  // What the request gets should every copy go away unanswered.
  void set_fallback(SchemeResponse response) {
    std::lock_guard lock(channel_->mutex);
    channel_->fallback = std::move(response);
  }
  // The page has given up the request (cancelled, or its page has gone): an answer would be
  // dropped.
  bool cancelled() const {
    return channel_->cancelled && channel_->cancelled->load(std::memory_order_relaxed);
  }

 private:
  struct Channel {
    Channel(Respond r, std::shared_ptr<const std::atomic<bool>> c)
        : respond_once(std::move(r)), cancelled(std::move(c)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { respond(std::move(fallback)); }

    void respond(SchemeResponse response) {
      Respond r;
      {
        std::lock_guard lock(mutex);
        r = std::exchange(respond_once, nullptr);
      }
      if (r)
        r(std::move(response));
    }

    std::mutex mutex;
    Respond respond_once;  // empty once answered
    SchemeResponse fallback{500, {}, {}, nullptr};
    const std::shared_ptr<const std::atomic<bool>> cancelled;
  };

  std::shared_ptr<Channel> channel_;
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

// Why the process that ran a window's page ended.
enum class PageProcessEnd { crashed, memory_limit };

// Called on the main thread when the process that ran `window`'s page has ended on its own: the
// window shows no page until it is sent to one. `url` is the address it was showing.
using PageProcessEndedHandler =
    std::function<void(App&, std::shared_ptr<Window> window, std::string url, PageProcessEnd why)>;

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
  AppBuilder& on_page_process_ended(PageProcessEndedHandler handler) {
    page_process_ended_ = std::move(handler);
    return *this;
  }

  const std::vector<SchemeRegistration>& schemes() const { return schemes_; }
  const SecondInstanceHandler& second_instance_handler() const { return single_instance_; }
  const std::vector<std::function<Result<void>(App&)>>& plugins() const { return plugins_; }
  const CommandHandler& command_handler() const { return invoke_handler_; }
  const SetupHook& setup_hook() const { return setup_; }
  const PageProcessEndedHandler& page_process_ended_handler() const { return page_process_ended_; }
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
  PageProcessEndedHandler page_process_ended_;
};

}  // namespace host
