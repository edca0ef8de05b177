// A libVLC access module that stands before the udp module for its schemes. It lets libVLC go on
// to the udp module only for a location that listens on a multicast group, and ends the search for
// every other one, so that no address or server's redirect makes libVLC listen on every interface
// or on a local unicast address.
#define MODULE_STRING "udp_guard"
#define MODULE_NAME udp_guard
#define VLC_MODULE_LICENSE "LGPL-2.1-or-later"
#define VLC_MODULE_COPYRIGHT "Tivenza"

// vlc_common.h first: the other headers need its types.
#include <vlc_common.h>

#include <vlc_access.h>
#include <vlc_plugin.h>

#include "vlc/udp_guard/multicast_bind.h"

namespace {

int Open(vlc_object_t* object) {
  auto* access = reinterpret_cast<stream_t*>(object);
  const char* location = access->psz_location != nullptr ? access->psz_location : "";
  if (vlc::binds_multicast_group(location)) {
    return VLC_EGENERIC;  // the next module, udp, opens it
  }
  msg_Err(access, "udp location refused (not a multicast group): %s", location);
  // Ends the module search; psz_url is left as it is, so this is no redirect either.
  return VLC_ETIMEOUT;
}

}  // namespace

vlc_module_begin() set_shortname("UDP guard")
    set_description("UDP input limited to multicast groups") set_category(CAT_INPUT)
        set_subcategory(SUBCAT_INPUT_ACCESS) set_capability("access", 1)
            add_shortcut("udp", "udpstream", "udp4", "udp6") set_callbacks(Open, nullptr)
                vlc_module_end()
