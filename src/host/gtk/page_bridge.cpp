/*
 * Connects a web view's pages to the host's commands. make_content_manager builds a content
 * manager that injects the bridge scripts, one in an isolated world and one in the page. It routes
 * each script message with a reply to on_message, which checks the call key, the caller's
 * permission and the call's size, then decodes the arguments. on_message then runs a window
 * command itself or passes the call to the app's handler. Every answer returns through a
 * CommandResolver that replies on the main thread.
 */
#include "host/gtk/page_bridge.h"

#include <memory>

#include "host/app/window.h"
#include "host/ipc/bridge_script.h"

namespace host::gtk {
namespace {

// Per-manager state, deleted when the manager drops its "host-bridge" object data.
struct BridgeContext {
  App* app;
  std::string label;
  std::string key;
  // May be null or hold an empty handler. Either way, every non-window command is reported as not
  // found.
  const CommandHandler* handler;
  // The last caller's address and what parsing it gave. A page's calls come from one address at
  // a time; used on the main thread only.
  std::string caller_text;
  // Starts as an error with an empty message. A first call with an empty address matches the empty
  // caller_text and gets this error, so it is refused rather than parsed.
  Result<Url> caller = unexpected(std::string());

  const Result<Url>& caller_url(const std::string& text) {
    // Parses only when the address changes. Many calls from one page parse once, while a call from
    // a frame at another address parses again and replaces the cache.
    if (text != caller_text) {
      caller_text = text;
      caller = Url::parse(text);
    }
    return caller;
  }
};

// Answers a call on the main thread, whichever thread the answer comes from. WebKit's reply and
// the script context of its message, in which the answer is made, are held until then and
// released on the main thread only.
CommandResolver make_resolver(App& app, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Shared by the resolver and its copies, so the reply and context are released once, when the
  // last reference goes.
  struct Pending {
    Pending(App& a, JSCContext* c, WebKitScriptMessageReply* r)
        : app(a),
          context(JSC_CONTEXT(g_object_ref(c))),
          reply(webkit_script_message_reply_ref(r)) {}
    ~Pending() {
      // The lambda copies the two pointers because this Pending is gone by the time a posted
      // release runs.
      auto release = [c = context, r = reply] {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
      };
      if (app.platform()->on_main_thread())
        release();
      else
        app.post_to_main(release);
    }
    App& app;
    JSCContext* context;
    WebKitScriptMessageReply* reply;
  };
  auto pending = std::make_shared<Pending>(app, jsc_value_get_context(message), reply);
  return CommandResolver([pending](bool ok, Json value) {
    // The answer text is built on the calling thread. Only the JSC value and the reply are touched
    // on the main thread.
    auto answer = [pending, text = bridge_answer(ok, write_json(value))] {
      JSCValue* v = jsc_value_new_string(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
    };
    if (pending->app.platform()->on_main_thread())
      answer();
    else
      pending->app.post_to_main(std::move(answer));
  });
}

// Reads args.value as one of eight exact, case-sensitive names. {"value":"NorthEast"} gives
// NorthEast, while "northeast", a non-string value or non-object args give nullopt.
std::optional<ResizeDirection> resize_direction(const Json& args) {
  auto it = args.is_object() ? args.find("value") : args.end();
  if (it == args.end() || !it->is_string())
    return std::nullopt;
  static constexpr std::pair<std::string_view, ResizeDirection> kNames[] = {
      {"East", ResizeDirection::East},           {"North", ResizeDirection::North},
      {"NorthEast", ResizeDirection::NorthEast}, {"NorthWest", ResizeDirection::NorthWest},
      {"South", ResizeDirection::South},         {"SouthEast", ResizeDirection::SouthEast},
      {"SouthWest", ResizeDirection::SouthWest}, {"West", ResizeDirection::West}};
  for (auto [name, d] : kNames) {
    if (it->get_ref<const std::string&>() == name)
      return d;
  }
  return std::nullopt;
}

// The host's window commands. The target is the window named by "label", else the caller's.
void run_window_command(App& app,
                        std::string_view name,
                        const Json& args,
                        const std::string& caller_label,
                        CommandResolver resolver) {
  // A string "label" in args overrides the caller's window. A missing or non-string label keeps
  // the caller's.
  std::string label = caller_label;
  if (args.is_object()) {
    if (auto it = args.find("label"); it != args.end() && it->is_string())
      label = it->get<std::string>();
  }
  std::shared_ptr<Window> window = app.window_by_label(label);
  if (!window) {
    resolver.reject(Json("window not found: " + label));
    return;
  }
  if (name == "start_dragging") {
    window->start_dragging();
  } else if (name == "start_resize_dragging") {
    auto direction = resize_direction(args);
    if (!direction) {
      resolver.reject(Json("invalid argument `value` for command `start_resize_dragging`"));
      return;
    }
    window->start_resize_dragging(*direction);
  } else if (name == "minimize") {
    window->minimize();
  } else if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    window->toggle_maximize();
  } else if (name == "close") {
    window->close();
  } else {
    // An unknown window command is reported under its full "plugin:window|" name.
    resolver.reject(Json(command_not_found_error("plugin:window|" + std::string(name))));
    return;
  }
  // Every command that ran resolves with null.
  resolver.resolve(nullptr);
}

// The call's arguments; `error` says why they cannot be read.
std::optional<CallPayload> decode_payload(const BridgeMessage& m, std::string& error) {
  // A raw payload is base64 text. The decoded bytes are copied into a vector and the GLib buffer
  // is freed.
  if (m.raw) {
    gsize len = 0;
    guchar* bytes = g_base64_decode(m.payload.c_str(), &len);
    std::vector<uint8_t> out(bytes, bytes + len);
    g_free(bytes);
    return out;
  }
  // Otherwise the payload is JSON, and a parse failure's message is passed out through error.
  auto json = parse_json(m.payload);
  if (!json) {
    error = std::move(json).error();
    return std::nullopt;
  }
  return std::move(*json);
}

gboolean on_message(WebKitUserContentManager*,
                    JSCValue* value,
                    WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* ctx = static_cast<BridgeContext*>(data);
  App& app = *ctx->app;
  // Made first, so every rejection below answers through the same reply.
  CommandResolver resolver = make_resolver(app, value, reply);

  BridgeMessage m;
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  bool parsed = text && parse_bridge_message(text, m);
  g_free(text);
  // A non-string message, one parse_bridge_message rejects, or a key other than this view's all
  // give "invalid call".
  if (!parsed || m.key != ctx->key) {
    resolver.reject(Json("invalid call"));
    return TRUE;
  }
  const Result<Url>& url = ctx->caller_url(m.url);
  // Permission depends on the command, this view's label, the caller's address and whether the
  // call came from the top frame. An unparsable address is refused.
  if (!url || !app.authority().allows(m.command, ctx->label, *url, m.top_frame)) {
    resolver.reject(Json(command_not_allowed_error(m.command)));
    return TRUE;
  }
  // Size is checked after permission, so an oversized call that is not permitted reports
  // not-allowed.
  if (m.too_large) {
    resolver.reject(Json(command_too_large_error(m.command, kMaxCallBytes)));
    return TRUE;
  }
  std::string payload_error;
  std::optional<CallPayload> decoded = decode_payload(m, payload_error);
  if (!decoded) {
    resolver.reject(Json(command_arguments_error(m.command, payload_error)));
    return TRUE;
  }
  CallPayload& payload = *decoded;
  if (m.command.starts_with("plugin:window|")) {
    static const Json kNoArgs;
    const Json* args = std::get_if<Json>(&payload);
    // 14 is the length of "plugin:window|", which leaves the bare command name. A raw byte payload
    // reaches it as no arguments.
    run_window_command(app, std::string_view(m.command).substr(14), args ? *args : kNoArgs,
                       ctx->label, std::move(resolver));
    return TRUE;
  }
  // Other "plugin:" commands have no implementation here and are not found. Neither is any command
  // when no handler is set.
  if (m.command.starts_with("plugin:") || !ctx->handler || !*ctx->handler) {
    resolver.reject(Json(command_not_found_error(m.command)));
    return TRUE;
  }
  // The call gets a copy of the resolver, and this one is kept so that a handler returning false
  // can still reject.
  CommandCall call{m.command, std::move(payload), &app, app.window_by_label(ctx->label), resolver};
  if (!(*ctx->handler)(std::move(call)))
    resolver.reject(Json(command_not_found_error(m.command)));
  return TRUE;
}

void add_script(WebKitUserContentManager* manager,
                const std::string& source,
                WebKitUserContentInjectedFrames frames,
                const char* world) {
  // Scripts run at document start. With a world name they run in that isolated world, apart from
  // the page's own scripts.
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference, so this one is dropped.
  webkit_user_script_unref(script);
}

}  // namespace

WebKitUserContentManager* make_content_manager(App& app,
                                               const WindowSettings& settings,
                                               const std::string& call_key,
                                               const CommandHandler* handler) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string world(kBridgeWorld), name(kBridgeHandler);
  // Keeps raw pointers to app and handler, which must therefore outlive the manager.
  auto* ctx = new BridgeContext{&app, settings.label, call_key, handler};
  g_object_set_data_full(G_OBJECT(manager), "host-bridge", ctx,
                         [](gpointer p) { delete static_cast<BridgeContext*>(p); });
  // The detailed signal name limits on_message to messages for this handler name.
  g_signal_connect(manager, ("script-message-with-reply-received::" + name).c_str(),
                   G_CALLBACK(on_message), ctx);
  // Registered in the bridge world, so only scripts in that world can post to this handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         world.c_str());
  add_script(manager, isolated_bridge_script(call_key), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
             world.c_str());
  // The page script goes into every frame's main world. Init scripts go into the top frame only,
  // after the bridge scripts.
  add_script(manager, page_bridge_script(app.context().bridge, call_key),
             WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  for (const std::string& script : settings.init_scripts)
    add_script(manager, script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  return manager;
}

// Each call returns a fresh random UUID string. A message must carry the view's key to be
// accepted.
std::string make_call_key() {
  char* uuid = g_uuid_string_random();
  std::string key(uuid);
  g_free(uuid);
  return key;
}

}  // namespace host::gtk
