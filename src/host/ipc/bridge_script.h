// The scripts of the page bridge. The page world gets `window.<ipc_global>.invoke(cmd, args)`;
// an isolated world relays each call to the host, stamped with the frame's address and whether
// it is the top frame, and relays the answer back. Pages never see the host's message handler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Names under which the host shows itself to pages.
struct BridgeNames {
  std::string local_scheme;    // local pages are <local_scheme>://localhost/<path>
  std::string ipc_global;      // window.<ipc_global>.invoke(command, args)
  std::string drag_attribute;  // elements carrying it move the window
};

// The name of the script world that holds the host's message handler.
inline constexpr std::string_view kBridgeWorld = "host-bridge";
// The name of the message handler in that world.
inline constexpr std::string_view kBridgeHandler = "hostIpc";

// The largest call text, {"k":…,"c":…,"r":…,"p":…}, in bytes of UTF-8: both worlds refuse a
// larger call before it crosses, and the host refuses one that reaches it.
inline constexpr size_t kMaxCallBytes = size_t(1) << 20;

// Page world, every frame, document start.
std::string page_bridge_script(const BridgeNames& names, std::string_view call_key);
// Isolated world, every frame, document start.
std::string isolated_bridge_script(std::string_view call_key);

// A message that the isolated world posts, as the host reads it.
struct BridgeMessage {
  std::string key;
  std::string command;
  bool raw = false;     // the payload is bytes
  std::string payload;  // JSON text, or the bytes
  std::string url;      // the calling frame's address
  bool top_frame = false;
  bool too_large = false;  // the call is over kMaxCallBytes: only key and command were read
};

// Reads a posted message, "<frame address>\n<t|f>\n<call JSON>" where t marks the top frame and
// the call is {"k":key,"c":command,"r":raw,"p":payload}; false when it is not one of ours. A call
// over kMaxCallBytes is read as far as its key and command, and marked too large.
bool parse_bridge_message(std::string_view text, BridgeMessage& out);

// The answer text handed back to the isolated world: {"ok":bool,"value":...}.
std::string bridge_answer(bool ok, std::string_view value_json);

}  // namespace host
