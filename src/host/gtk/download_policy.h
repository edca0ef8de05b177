// The web views save no file: every download is cancelled before a destination is chosen, so no
// page can write a file or remove one that is in the way.
#pragma once

#include <webkit2/webkit2.h>

namespace host::gtk {

// Cancels every download of the context as it starts, whatever started it (a link's download
// attribute, a response to be saved, a script). Once per context; main thread only.
void refuse_downloads(WebKitWebContext* context);

// Ignores every response that the view would save rather than show: an attachment, or a document
// of a type it cannot show. Main thread only.
void refuse_download_responses(WebKitWebView* view);

}  // namespace host::gtk
