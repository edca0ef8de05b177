// Accelerated compositing for a web view's local pages.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace host::gtk {

// The web view draws the top documents of `local_scheme` without accelerated compositing, and
// every other page with the policy it had: where WebKit composites in software, each frame of a
// composited page costs a whole window. Non-composited pages draw transparent areas opaque.
// `first_page` is the address of the page being loaded, or a path of the local pages. Main thread
// only.
void draw_local_pages_without_compositing(WebKitWebView* view,
                                          std::string local_scheme,
                                          const std::string& first_page);

}  // namespace host::gtk
