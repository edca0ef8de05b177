// The scripts of the page bridge. The page world gets `window.<ipc_global>.invoke(cmd, args)`;
// an isolated world relays each call to the host, stamped with the frame's address and whether
// it is the top frame, and relays the answer back. Pages never see the host's message handler.
#pragma once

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
};

// Reads a posted message, "<frame address>\n<t|f>\n<call JSON>" where t marks the top frame and
// the call is {"k":key,"c":command,"r":raw,"p":payload}; false when it is not one of ours.
bool parse_bridge_message(std::string_view text, BridgeMessage& out);

// The answer text handed back to the isolated world: {"ok":bool,"value":...}.
std::string bridge_answer(bool ok, std::string_view value_json);

}  // namespace host
