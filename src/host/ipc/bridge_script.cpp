#include "host/ipc/bridge_script.h"

#include "host/base/json.h"

namespace host {
namespace {

std::string js_string(std::string_view s) {
  return write_json(Json(std::string(s)));
}

// Puts `value` in place of the first `mark` in a script.
void put(std::string& script, std::string_view mark, std::string_view value) {
  script.replace(script.find(mark), mark.size(), value);
}

// sender(type)(detail) dispatches a CustomEvent on the document. One event object carries every
// dispatch of a type that does not nest inside another, so that a call makes no new event in
// either world.
constexpr std::string_view kSender = R"JS(  const sender = (type) => {
    const event = new CustomEvent(type);
    let busy = false;
    return (detail) => {
      if (busy) {
        document.dispatchEvent(new CustomEvent(type, {detail}));
        return;
      }
      busy = true;
      try {
        event.initCustomEvent(type, false, false, detail);
        document.dispatchEvent(event);
      } finally {
        busy = false;
      }
    };
  };
)JS";

// Reads a call, {"k":key,"c":command,"r":raw,"p":payload}, into a message: one object whose
// members are all scalars, of which those four are required with their types.
class CallReader : public JsonEvents {
 public:
  explicit CallReader(BridgeMessage& out) : out_(out) {}

  bool whole() const { return seen_ == (kKey | kCommand | kRaw | kPayload); }

  bool null() override { return other(); }
  bool boolean(bool value) override {
    if (member_ != kRaw)
      return other();
    out_.raw = value;
    return take();
  }
  bool number(std::string_view) override { return other(); }
  bool string(std::string& value) override {
    std::string* slot = member_ == kKey       ? &out_.key
                        : member_ == kCommand ? &out_.command
                        : member_ == kPayload ? &out_.payload
                                              : nullptr;
    if (!slot)
      return other();
    *slot = std::move(value);
    return take();
  }
  bool start_object() override {
    if (open_)
      return false;
    open_ = true;
    return true;
  }
  bool key(std::string& name) override {
    member_ = name.size() != 1 ? 0
              : name[0] == 'k' ? kKey
              : name[0] == 'c' ? kCommand
              : name[0] == 'r' ? kRaw
              : name[0] == 'p' ? kPayload
                               : 0;
    return true;
  }
  bool end_object() override { return true; }
  // The call's members are scalars: an array anywhere is not a call.
  bool start_array() override { return false; }
  bool end_array() override { return false; }

 private:
  static constexpr unsigned kKey = 1, kCommand = 2, kRaw = 4, kPayload = 8;

  bool take() {
    seen_ |= member_;
    return true;
  }
  // A value outside the object, or one of the four with the wrong type, is not a call.
  bool other() const { return open_ && member_ == 0; }

  BridgeMessage& out_;
  bool open_ = false;
  unsigned member_ = 0;  // the member whose value comes next
  unsigned seen_ = 0;
};

}  // namespace

std::string page_bridge_script(const BridgeNames& names, std::string_view call_key) {
  // Calls travel as CustomEvents with string details, which both worlds can read: a call as
  // "<id>\n<call JSON>", its answer as "<id>\n<answer JSON>", on one answer listener per page.
  std::string s = R"JS((() => {
  const KEY = @KEY@, DRAG = @DRAG@, ANSWER = 'host-ipc-answer:' + KEY;
  // A call's text is {"k":key,"c":command,"r":raw,"p":payload}, put together from JSON strings.
  const CALL = '{"k":' + JSON.stringify(KEY) + ',"c":';
  const waiting = new Map();  // call id -> [resolve, reject], until its answer comes
  let next = 0;
@SENDER@  const call = sender('host-ipc-call');
  const toBytes = (a) => Array.from(a instanceof ArrayBuffer ? new Uint8Array(a)
      : ArrayBuffer.isView(a) ? new Uint8Array(a.buffer, a.byteOffset, a.byteLength) : a,
      (b) => String.fromCharCode(b & 255)).join('');
  document.addEventListener(ANSWER, (e) => {
    const d = e.detail, cut = typeof d === 'string' ? d.indexOf('\n') : -1;
    const id = cut < 0 ? 0 : Number(d.slice(0, cut)), settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    let answer;
    try { answer = JSON.parse(d.slice(cut + 1)); } catch { answer = null; }
    if (typeof answer !== 'object' || answer === null) {
      settle[1]('the host gave no answer');
      return;
    }
    settle[answer.ok ? 0 : 1](answer.value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const raw = Array.isArray(args) || args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let payload;
    try {
      payload = raw ? btoa(toBytes(args)) : JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      reject(String(e));
      return;
    }
    const id = ++next;
    const detail = id + '\n' + CALL + JSON.stringify(String(command)) +
        (raw ? ',"r":true,"p":' : ',"r":false,"p":') + JSON.stringify(payload) + '}';
    waiting.set(id, [resolve, reject]);
    call(detail);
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
  put(s, "@SENDER@", kSender);
  put(s, "@KEY@", js_string(call_key));
  put(s, "@DRAG@", js_string(names.drag_attribute));
  put(s, "@GLOBAL@", js_string(names.ipc_global));
  return s;
}

std::string isolated_bridge_script(std::string_view call_key) {
  // The first two lines of what goes to the host are this world's own: the frame's address (a
  // serialized URL has no line break) and whether it is the top frame. The call itself is the
  // page's, and the host reads it as such.
  std::string s = R"JS((() => {
  const handler = window.webkit.messageHandlers[@HANDLER@], ANSWER = 'host-ipc-answer:' + @KEY@;
  const NO_ANSWER = JSON.stringify({ok: false, value: 'the host gave no answer'});
  const FRAME = window.top === window ? '\nt\n' : '\nf\n';  // a frame never changes places
@SENDER@  const send = sender(ANSWER), answer = (id, text) => send(id + '\n' + text);
  document.addEventListener('host-ipc-call', (e) => {
    const d = e.detail, cut = typeof d === 'string' ? d.indexOf('\n') : -1;
    if (cut < 0) return;
    const id = d.slice(0, cut);
    handler.postMessage(location.href + FRAME + d.slice(cut + 1)).then(
        // A reply that WebKit sent empty, because the host let go of the call, still settles it.
        (text) => answer(id, typeof text === 'string' && text !== '' ? text : NO_ANSWER),
        (err) => answer(id, JSON.stringify({ok: false, value: String(err)})));
  });
})();)JS";
  put(s, "@SENDER@", kSender);
  put(s, "@KEY@", js_string(call_key));
  put(s, "@HANDLER@", js_string(kBridgeHandler));
  return s;
}

bool parse_bridge_message(std::string_view text, BridgeMessage& out) {
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos)
    return false;
  out.url = text.substr(0, eol);
  text.remove_prefix(eol + 1);
  if (text.size() < 2 || (text[0] != 't' && text[0] != 'f') || text[1] != '\n')
    return false;
  out.top_frame = text[0] == 't';
  text.remove_prefix(2);
  CallReader call(out);
  return read_json(text, call, 1) && call.whole();
}

std::string bridge_answer(bool ok, std::string_view value_json) {
  std::string s = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  s += value_json;
  s += '}';
  return s;
}

}  // namespace host
