// Which addresses a web view may load as a document (the top page or a frame).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace host::gtk {

// The web view loads no document of these URI schemes (lower case): every navigation to one,
// in the top page or in any frame, a new window's included, is ignored, and so is a document
// response of one (reached by a redirect). Pages may still fetch them and show them as images.
// Main thread only.
void refuse_documents_of(WebKitWebView* view, std::vector<std::string> schemes);

}  // namespace host::gtk
