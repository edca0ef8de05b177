#include "host/gtk/application.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/app/system_folders.h"
#include "host/base/files.h"
#include "host/gtk/download_policy.h"
#include "host/gtk/instance_takeover.h"
#include "host/gtk/navigation_policy.h"
#include "host/gtk/page_bridge.h"
#include "host/gtk/web_window.h"

namespace host::gtk {
namespace {

// The schemes whose addresses no web view loads as a document.
std::vector<std::string> document_refused_schemes(const AppBuilder& builder) {
  std::vector<std::string> schemes;
  for (const SchemeRegistration& registration : builder.schemes()) {
    if (registration.options.never_a_document)
      schemes.push_back(registration.scheme);
  }
  return schemes;
}

struct PageProcessWatch {
  App* app;
  std::string label;
  const PageProcessEndedHandler* handler;
};

void on_web_process_terminated(WebKitWebView* view,
                               WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // Ended through the API (the program asked for it): nothing to recover.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    return;
  const auto* watch = static_cast<const PageProcessWatch*>(data);
  std::shared_ptr<Window> window = watch->app->window_by_label(watch->label);
  if (!window)
    return;
  const char* uri = webkit_web_view_get_uri(view);
  (*watch->handler)(*watch->app, std::move(window), uri ? uri : "",
                    reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? PageProcessEnd::memory_limit
                        : PageProcessEnd::crashed);
}

// Tells `handler` when the process that runs the view's pages ends on its own.
void watch_page_process(App& app,
                        WebKitWebView* view,
                        std::string label,
                        const PageProcessEndedHandler& handler) {
  if (!handler)
    return;
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
      new PageProcessWatch{&app, std::move(label), &handler},
      [](gpointer data, GClosure*) { delete static_cast<PageProcessWatch*>(data); },
      GConnectFlags(0));
}

class GtkPlatform final : public Platform {
 public:
  void post_to_main(std::function<void()> fn) override {
    using Fn = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<Fn*>(p))();
          return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }

  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override {
    WebKitUserContentManager* content =
        make_content_manager(*app, settings, call_key, &builder->command_handler());
    auto window = WebWindow::create(*app, gtk_app, web_context, settings, content);
    g_object_unref(content);
    if (!window)
      return unexpected(std::move(window).error());
    refuse_documents_of((*window)->web_view(), document_refused_schemes(*builder));
    refuse_download_responses((*window)->web_view());
    watch_page_process(*app, (*window)->web_view(), settings.label,
                       builder->page_process_ended_handler());
    return std::shared_ptr<Window>(std::move(*window));
  }

  void exit(int code) override {
    exit_code = code;
    post_to_main([this] { g_application_quit(G_APPLICATION(gtk_app)); });
  }

  // The web views' processes end with their windows; the session bus name goes with the process.
  void cleanup_before_exit() override {
    GList* windows = g_list_copy(gtk_application_get_windows(gtk_app));
    for (GList* w = windows; w != nullptr; w = w->next)
      gtk_widget_destroy(GTK_WIDGET(w->data));
    g_list_free(windows);
  }

  std::thread::id main_thread = std::this_thread::get_id();
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  App* app = nullptr;
  const AppBuilder* builder = nullptr;
  std::string call_key = make_call_key();
  std::optional<int> exit_code;
  bool started = false;
};

std::string content_type_of(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html") || ends(".htm"))
    return "text/html";
  if (ends(".js") || ends(".mjs"))
    return "text/javascript";
  if (ends(".css"))
    return "text/css";
  if (ends(".json"))
    return "application/json";
  if (ends(".svg"))
    return "image/svg+xml";
  if (ends(".png"))
    return "image/png";
  return "application/octet-stream";
}

// The body's bytes as GBytes that own them, with what must live as long, without copying.
GBytes* take_body(std::vector<uint8_t> body, std::shared_ptr<const void> hold) {
  if (body.empty())
    return g_bytes_new(nullptr, 0);
  struct Owned {
    std::vector<uint8_t> bytes;
    std::shared_ptr<const void> hold;
  };
  auto* owned = new Owned{std::move(body), std::move(hold)};
  return g_bytes_new_with_free_func(
      owned->bytes.data(), owned->bytes.size(), [](gpointer p) { delete static_cast<Owned*>(p); },
      owned);
}

// Finishes a scheme request on the main thread. The web view reads the body from the response's
// stream, which owns it until then.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  const gsize length = response.body.size();
  GBytes* bytes = take_body(std::move(response.body), std::move(response.body_hold));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(r, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(r, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Our hold on a scheme request. The web view keeps its own reference while it waits for the
// answer and drops it when the load is stopped (cancelled, or its page gone): a toggle reference
// sees ours become the last one.
class HeldSchemeRequest {
 public:
  explicit HeldSchemeRequest(WebKitURISchemeRequest* request)
      : request_(request), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    g_object_add_toggle_ref(G_OBJECT(request_), on_toggle, cancelled_.get());
  }
  HeldSchemeRequest(const HeldSchemeRequest&) = delete;
  HeldSchemeRequest& operator=(const HeldSchemeRequest&) = delete;
  ~HeldSchemeRequest() {
    g_object_remove_toggle_ref(G_OBJECT(request_), on_toggle, cancelled_.get());
  }

  std::shared_ptr<const std::atomic<bool>> cancelled() const { return cancelled_; }

  // Main thread. A stopped request wants no answer.
  void finish(SchemeResponse response) {
    if (!cancelled_->load())
      finish_scheme_request(request_, std::move(response));
  }

 private:
  static void on_toggle(gpointer data, GObject*, gboolean is_last_ref) {
    if (is_last_ref)
      static_cast<std::atomic<bool>*>(data)->store(true);
  }

  WebKitURISchemeRequest* request_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &r.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    uint8_t chunk[8192];
    gssize n;
    while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0)
      r.body.insert(r.body.end(), chunk, chunk + n);
    g_object_unref(body);
  }
  return r;
}

struct SchemeEntry {
  App* app;
  SchemeHandler handler;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  App* app = entry->app;
  auto held = std::make_shared<HeldSchemeRequest>(request);
  SchemeResponder responder(
      [app, held](SchemeResponse response) mutable {
        auto finish = [held = std::move(held), response = std::move(response)]() mutable {
          held->finish(std::move(response));
          held.reset();
        };
        if (app->platform()->on_main_thread())
          finish();
        else
          app->post_to_main(std::move(finish));
      },
      held->cancelled());
  entry->handler(*app, read_scheme_request(request), std::move(responder));
}

// Local pages come from the program's embedded files; every path that names none falls back to
// the start page.
void serve_local_page(App& app, SchemeRequest request, SchemeResponder responder) {
  std::string_view url = request.url;
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : url.find('/', start + 3);
  std::string_view path = start == std::string_view::npos ? "/" : url.substr(start);
  auto asset = find_local_asset(*app.context().assets, path);
  if (!asset) {
    std::string text = "not found";
    responder.respond({404, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
    return;
  }
  HeaderList headers = {{"Content-Type", content_type_of(asset->key)}};
  if (asset->key.ends_with(".html")) {
    std::string csp;
    for (std::string_view hash : app.context().assets->page_csp_hashes(asset->key))
      csp += (csp.empty() ? "script-src " : " ") + std::string(hash);
    if (!csp.empty())
      headers.emplace_back("Content-Security-Policy", csp);
  }
  responder.respond({200, std::move(headers), std::move(asset->bytes)});
}

// Where WebKit keeps its data (cookies, storage, cached pages): the user's data and cache
// folders as the program itself finds them (a relative XDG folder is ignored), under the
// program's name. None when the program cannot name them.
struct WebDataFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

Result<WebDataFolders> web_data_folders() {
  const char* program = g_get_prgname();
  if (program == nullptr)
    return unexpected(std::string("the program has no name"));
  auto data = user_local_data_folder();
  if (!data)
    return unexpected(std::move(data).error());
  auto cache = user_cache_folder();
  if (!cache)
    return unexpected(std::move(cache).error());
  return WebDataFolders{*data / program, *cache / program};
}

// WebKit's context on the folders the program names, so that both keep the user's data in the
// same place; without them WebKit keeps nothing on disk.
WebKitWebContext* make_web_context(const Result<WebDataFolders>& folders) {
  if (!folders) {
    std::fprintf(stderr, "the web view keeps nothing once the program ends: %s\n",
                 folders.error().c_str());
    return webkit_web_context_new_ephemeral();
  }
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                      "base-cache-directory", folders->cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

// What the program keeps of the user (WebKit's cookies, storage and cached pages, the
// application's own data) is the user's alone: WebKit's folders are made private before any web
// view writes in them, and the application's data folder when it exists.
void make_data_private(App& app, const Result<WebDataFolders>& web) {
  auto make_private = [](const std::filesystem::path& folder) {
    if (auto ok = make_private_folder(folder); !ok)
      std::fprintf(stderr, "the program's data may be readable by others: %s\n",
                   ok.error().c_str());
  };
  if (web) {
    make_private(web->data);
    make_private(web->cache);
  }
  std::error_code ec;
  if (auto own = app.path().app_local_data_dir();
      own && std::filesystem::exists(std::filesystem::symlink_status(*own, ec)))
    make_private(*own);
}

void register_schemes(App& app, const AppBuilder& builder, WebKitWebContext* context) {
  auto add = [&](const std::string& scheme, SchemeHandler handler) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new SchemeEntry{&app, std::move(handler)},
                                           [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
  };
  const std::string& local = app.context().bridge.local_scheme;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  add(local, serve_local_page);
  webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
  for (const SchemeRegistration& registration : builder.schemes()) {
    add(registration.scheme, registration.handler);
    // Without this an https page's fetch() of the scheme is blocked as mixed content.
    if (registration.options.secure)
      webkit_security_manager_register_uri_scheme_as_secure(security, registration.scheme.c_str());
  }
}

[[noreturn]] void fail_setup(const std::string& error) {
  std::fprintf(stderr, "error while running the setup hook: %s\n", error.c_str());
  std::fflush(stderr);
  _exit(101);
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  App& app = *platform->app;
  if (g_application_command_line_get_is_remote(line)) {
    const SecondInstanceHandler& handler = platform->builder->second_instance_handler();
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(line);
    if (handler)
      handler(app, std::move(args), cwd ? cwd : "");
    return 0;
  }
  if (platform->started)
    return 0;
  platform->started = true;
  if (const SetupHook& setup = platform->builder->setup_hook()) {
    if (auto ok = setup(app); !ok)
      fail_setup(ok.error());
  }
  return 0;
}

// A D-Bus activation of the running instance (desktops send Activate): a launch without
// arguments.
void on_activate(GApplication*, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  if (const SecondInstanceHandler& handler = platform->builder->second_instance_handler())
    handler(*platform->app, {}, "");
}

// The command line as GLib gets it: without GLib's own --gapplication-* options, with which a
// launch would become a service that opens no window and swallows the launches that follow.
std::vector<char*> without_glib_options(int argc, char** argv) {
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || !std::string_view(argv[i]).starts_with("--gapplication-"))
      kept.push_back(argv[i]);
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace

Result<int> build_and_run(const AppBuilder& builder, HostContext context, int argc, char** argv) {
  // Named first, while it is the installed file: an upgrade may replace it while the program
  // runs, and the update, the autostart entry and a later launch need the installed file.
  if (auto self = running_program_file(); !self)
    std::fprintf(stderr, "%s\n", self.error().c_str());
  setenv("GDK_BACKEND", "x11", 0);
  // As GApplication would name the program later: WebKit's folders are named after it.
  if (g_get_prgname() == nullptr && argc > 0)
    g_set_prgname(std::filesystem::path(argv[0]).filename().c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return unexpected(std::string("cannot open the display"));
  const std::string id = context.identifier;
  if (!g_application_id_is_valid(id.c_str()))
    return unexpected("invalid application identifier " + id);

  // The application lives until the process ends: tasks on the runtime may still hold it when
  // the event loop has ended, so it is never destroyed.
  auto& platform = *new GtkPlatform;
  platform.builder = &builder;
  auto& app = *new App(std::move(context), &platform);
  platform.app = &app;
  app.set_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  builder.apply_states(app);
  std::vector<char*> glib_argv = without_glib_options(argc, argv);
  const int glib_argc = static_cast<int>(glib_argv.size()) - 1;

  bool guarded = bool(builder.second_instance_handler());
  auto make = [&](bool unique) {
    return gtk_application_new(id.c_str(),
                               GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                 (unique ? 0 : G_APPLICATION_NON_UNIQUE)));
  };
  platform.gtk_app = make(guarded);
  // An instance of the version before an upgrade is ended once, and this launch registers again.
  for (bool may_take_over = true; guarded;) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(platform.gtk_app), nullptr, &error) ||
        !g_application_get_dbus_connection(G_APPLICATION(platform.gtk_app))) {
      std::fprintf(stderr, "no D-Bus session (%s): running without the single-instance guard\n",
                   error ? error->message : "no connection");
      g_clear_error(&error);
      g_object_unref(platform.gtk_app);
      platform.gtk_app = make(false);
      break;
    }
    if (!g_application_get_is_remote(G_APPLICATION(platform.gtk_app)))
      break;
    if (std::exchange(may_take_over, false) &&
        end_replaced_instance(G_APPLICATION(platform.gtk_app))) {
      g_object_unref(platform.gtk_app);
      platform.gtk_app = make(true);
      continue;
    }
    // Another instance runs: it gets this launch's command line and answers with 0.
    int status = g_application_run(G_APPLICATION(platform.gtk_app), glib_argc, glib_argv.data());
    g_object_unref(platform.gtk_app);
    return status;
  }

  for (const auto& init : builder.plugins()) {
    if (auto ok = init(app); !ok) {
      g_object_unref(platform.gtk_app);
      return unexpected(std::move(ok).error());
    }
  }
  const Result<WebDataFolders> web_folders = web_data_folders();
  make_data_private(app, web_folders);
  // Kept until the process ends, as the application is.
  platform.web_context = make_web_context(web_folders);
  register_schemes(app, builder, platform.web_context);
  refuse_downloads(platform.web_context);
  g_signal_connect(platform.gtk_app, "command-line", G_CALLBACK(on_command_line), &platform);
  g_signal_connect(platform.gtk_app, "activate", G_CALLBACK(on_activate), &platform);
  int status = g_application_run(G_APPLICATION(platform.gtk_app), glib_argc, glib_argv.data());
  return platform.exit_code.value_or(status);
}

}  // namespace host::gtk
