#include "lib/main_window.h"

#include "host/app/app.h"

namespace tivenza {

std::string version_script(std::string_view version) {
  std::string quoted;
  for (char c : version) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return "window.__TIVENZA_APP__={version:\"" + quoted + "\"};";
}

std::string version_user_agent(std::string_view version) {
  return "TivenzaDesktop/" + std::string(version) + " (Windows NT 10.0; Win64; x64)";
}

host::WindowSettings main_window_settings(const host::SemVer& version) {
  const std::string text = host::to_string(version);
  host::WindowSettings s;
  s.label = kMainWindowLabel;
  s.url = "index.html";
  s.title = "Tivenza";
  s.inner_size = {1440, 900};
  s.min_inner_size = host::LogicalSize{1024, 640};
  s.maximized = true;
  s.decorations = false;
  s.background_color = host::Rgba{7, 8, 12, 0};
  s.webview_background_color = host::Rgba{7, 8, 12, 0};
  s.init_scripts = {version_script(text)};
  s.user_agent = version_user_agent(text);
  // The start page is opaque; the site's pages show the video through theirs.
  s.composite_local_pages = false;
  return s;
}

host::Result<void> create_main_window(host::App& app) {
  auto window = app.create_window(main_window_settings(app.package_version()));
  if (!window)
    return host::unexpected(std::move(window).error());
  // The frame rule belongs to the Win32 window procedure (win32/main_window_frame.h); X11
  // windows have no such message.
  return {};
}

}  // namespace tivenza
