#include "host/ipc/bridge_script.h"

#include "host/base/json.h"

namespace host {
namespace {

std::string js_string(std::string_view s) {
  return write_json(Json(std::string(s)));
}

}  // namespace

std::string page_bridge_script(const BridgeNames& names, std::string_view call_key) {
  // Calls travel as CustomEvents with string details, which both worlds can read.
  std::string s = R"JS((() => {
  const KEY = @KEY@, DRAG = @DRAG@;
  let next = 0;
  const toBytes = (a) => Array.from(a instanceof ArrayBuffer ? new Uint8Array(a)
      : ArrayBuffer.isView(a) ? new Uint8Array(a.buffer, a.byteOffset, a.byteLength) : a,
      (b) => String.fromCharCode(b & 255)).join('');
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = KEY + '.' + (++next);
    const raw = Array.isArray(args) || args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let payload;
    try {
      payload = raw ? btoa(toBytes(args)) : JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      reject(String(e));
      return;
    }
    document.addEventListener('host-ipc-answer:' + id, (e) => {
      let answer;
      try { answer = JSON.parse(e.detail); } catch { answer = null; }
      if (typeof answer !== 'object' || answer === null) {
        reject('the host gave no answer');
        return;
      }
      (answer.ok ? resolve : reject)(answer.value);
    }, {once: true});
    document.dispatchEvent(new CustomEvent('host-ipc-call', {detail: JSON.stringify(
        {id, k: KEY, c: String(command), r: raw, p: payload})}));
  });
  Object.defineProperty(window, @GLOBAL@, {value: Object.freeze({invoke}), enumerable: false});
  // A press on a marked element moves the window once the pointer moves with the button held, so
  // that clicks and double clicks never leave a move pending; a double click toggles maximize.
  let pressed = null;
  window.addEventListener('mousedown', (e) => {
    pressed = null;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG)) return;
    e.preventDefault();
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(() => {});
      return;
    }
    pressed = {x: e.screenX, y: e.screenY};
  });
  window.addEventListener('mousemove', (e) => {
    if (!pressed) return;
    if (!(e.buttons & 1)) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 3) return;
    pressed = null;
    invoke('plugin:window|start_dragging', {}).catch(() => {});
  });
  window.addEventListener('mouseup', () => { pressed = null; });
})();)JS";
  auto put = [&s](std::string_view mark, const std::string& value) {
    s.replace(s.find(mark), mark.size(), value);
  };
  put("@KEY@", js_string(call_key));
  put("@DRAG@", js_string(names.drag_attribute));
  put("@GLOBAL@", js_string(names.ipc_global));
  return s;
}

std::string isolated_bridge_script(std::string_view call_key) {
  std::string s = R"JS((() => {
  const KEY = @KEY@, handler = window.webkit.messageHandlers[@HANDLER@];
  document.addEventListener('host-ipc-call', async (e) => {
    let call;
    try { call = JSON.parse(e.detail); } catch { return; }
    if (typeof call !== 'object' || call === null || call.k !== KEY) return;
    let answer;
    try {
      answer = await handler.postMessage(JSON.stringify({k: call.k, c: call.c, r: !!call.r,
          p: call.p, u: location.href, t: window.top === window}));
    } catch (err) {
      answer = JSON.stringify({ok: false, value: String(err)});
    }
    // A reply that WebKit sent empty, because the host let go of the call, still settles it.
    if (typeof answer !== 'string' || answer === '')
      answer = JSON.stringify({ok: false, value: 'the host gave no answer'});
    document.dispatchEvent(new CustomEvent('host-ipc-answer:' + call.id, {detail: answer}));
  });
})();)JS";
  s.replace(s.find("@KEY@"), 5, js_string(call_key));
  s.replace(s.find("@HANDLER@"), 9, js_string(kBridgeHandler));
  return s;
}

bool parse_bridge_message(std::string_view text, BridgeMessage& out) {
  auto json = parse_json(text);
  if (!json || !json->is_object())
    return false;
  const Json& m = *json;
  auto text_of = [&](const char* key, std::string& dst) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string())
      return false;
    dst = it->get<std::string>();
    return true;
  };
  auto flag_of = [&](const char* key, bool& dst) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_boolean())
      return false;
    dst = it->get<bool>();
    return true;
  };
  return text_of("k", out.key) && text_of("c", out.command) && flag_of("r", out.raw) &&
         text_of("p", out.payload) && text_of("u", out.url) && flag_of("t", out.top_frame);
}

std::string bridge_answer(bool ok, std::string_view value_json) {
  std::string s = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  s += value_json;
  s += '}';
  return s;
}

}  // namespace host
