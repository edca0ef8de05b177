#include "host/ipc/bridge_script.h"

#include "host/base/json.h"
#include "host/ipc/command.h"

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

// tooLarge(text) tells a call's text over MAX bytes of UTF-8 (one to three bytes per UTF-16 unit),
// and TOO_LARGE holds the host's text for it around the command's place.
constexpr std::string_view kCallBound = R"JS(  const MAX = @MAX@, TOO_LARGE = @TOO_LARGE@;
  const tooLarge = (text) => text.length > MAX ||
      (text.length * 3 > MAX && new TextEncoder().encode(text).length > MAX);
)JS";

// Puts the call bound's script and its values in place of "@BOUND@".
void put_call_bound(std::string& script) {
  constexpr char kMark = '\x1f';
  const std::string text = command_too_large_error(std::string_view(&kMark, 1), kMaxCallBytes);
  const size_t at = text.find(kMark);
  put(script, "@BOUND@", kCallBound);
  put(script, "@MAX@", std::to_string(kMaxCallBytes));
  put(script, "@TOO_LARGE@", write_json(Json::array({text.substr(0, at), text.substr(at + 1)})));
}

// Reads a call, {"k":key,"c":command,"r":raw,"p":payload}, into a message: one object whose
// members are all scalars, of which those four are required with their types.
class CallReader : public JsonEvents {
 public:
  // With `head_only`, reading stops once the key and the command are read.
  CallReader(BridgeMessage& out, bool head_only) : out_(out), head_only_(head_only) {}

  bool whole() const { return seen_ == (kKey | kCommand | kRaw | kPayload); }
  bool has_head() const { return (seen_ & kHead) == kHead; }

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
  static constexpr unsigned kHead = kKey | kCommand;

  bool take() {
    seen_ |= member_;
    return !(head_only_ && has_head());
  }
  // A value outside the object, or one of the four with the wrong type, is not a call.
  bool other() const { return open_ && member_ == 0; }

  BridgeMessage& out_;
  const bool head_only_;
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
@SENDER@@BOUND@  const call = sender('host-ipc-call');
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
    const name = String(command);
    let text;
    try {
      const payload = raw ? btoa(toBytes(args)) : JSON.stringify(args === undefined ? {} : args);
      text = CALL + JSON.stringify(name) + (raw ? ',"r":true,"p":' : ',"r":false,"p":') +
          JSON.stringify(payload) + '}';
    } catch (e) {
      reject(String(e));
      return;
    }
    if (tooLarge(text)) {
      reject(TOO_LARGE[0] + name + TOO_LARGE[1]);
      return;
    }
    const id = ++next;
    waiting.set(id, [resolve, reject]);
    call(id + '\n' + text);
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
  put_call_bound(s);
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
@SENDER@@BOUND@  const send = sender(ANSWER), answer = (id, text) => send(id + '\n' + text);
  // The command of a call's text as the page world writes it, {"k":"…","c":"…",…}.
  const commandOf = (text) => {
    const m = /^\{"k":"[^"\\]*","c":("(?:[^"\\]|\\.)*")/.exec(text.slice(0, 4096));
    try { return m ? JSON.parse(m[1]) : ''; } catch { return ''; }
  };
  document.addEventListener('host-ipc-call', (e) => {
    const d = e.detail, cut = typeof d === 'string' ? d.indexOf('\n') : -1;
    if (cut < 0) return;
    const id = d.slice(0, cut), text = d.slice(cut + 1);
    if (tooLarge(text)) {
      answer(id, JSON.stringify({ok: false, value: TOO_LARGE[0] + commandOf(text) + TOO_LARGE[1]}));
      return;
    }
    handler.postMessage(location.href + FRAME + text).then(
        // A reply that WebKit sent empty, because the host let go of the call, still settles it.
        (text) => answer(id, typeof text === 'string' && text !== '' ? text : NO_ANSWER),
        (err) => answer(id, JSON.stringify({ok: false, value: String(err)})));
  });
})();)JS";
  put(s, "@SENDER@", kSender);
  put_call_bound(s);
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
  out.too_large = text.size() > kMaxCallBytes;
  CallReader call(out, out.too_large);
  const bool read = bool(read_json(text, call, 1));
  return out.too_large ? call.has_head() : read && call.whole();
}

std::string bridge_answer(bool ok, std::string_view value_json) {
  std::string s = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  s += value_json;
  s += '}';
  return s;
}

}  // namespace host
