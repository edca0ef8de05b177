/*
 * Tests the desktop start-up helpers. They check that the WebView2 override variables are cleared
 * and that the context is built on a dedicated thread, which has a fixed name and an 8 MiB stack.
 * A bad version text must end `run` with status 101, and `to_host_context` must hand the host its
 * identifier, assets, icon, authority table, plugin config and bridge names. `show_main_window`
 * must touch only the window labelled "tivenza".
 */
#include "lib/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include <cstdlib>

#include "host/app/recording_window.h"

namespace tivenza {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each listed override gets a value, including one set to an empty string, which getenv still
// reports as set; all of them must come back as nullptr after the call.
TEST(Startup, ClearsTheWebViewOverridesSetOrNot) {
  const char* const overrides[] = {
      "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
      "WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
      "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"};
  for (const char* name : overrides)
    setenv(name, "--remote-debugging-port=9222", 1);
  setenv("WEBVIEW2_USER_DATA_FOLDER", "", 1);
  // A variable with the same prefix that is not on the list must survive, so clearing goes by name
  // and not by prefix.
  setenv("WEBVIEW2_OTHER", "kept", 1);
  ASSERT_TRUE(clear_webview_overrides());
  for (const char* name : overrides)
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_STREQ(std::getenv("WEBVIEW2_OTHER"), "kept");
  // None set: no error either.
  EXPECT_TRUE(clear_webview_overrides());
  // Removed so that later tests in the same process do not see it.
  unsetenv("WEBVIEW2_OTHER");
}

TEST(Startup, BuildsTheContextOnItsThread) {
  // The version comes from the embedded asset table's package info when no override is given.
  auto context = build_context_on_thread(config::embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(host::to_string(context->package_info.version), "0.4.6");
}

// The default stack is set to 1 MiB first, so that a thread left at the default would show.
TEST(Startup, TheConfigurationThreadHasItsNameAndAnEightMiBStack) {
  // The process-wide default thread attributes are saved so they can be put back; setting them
  // affects every thread later created without explicit attributes.
  pthread_attr_t saved, small;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 1024 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  pthread_attr_destroy(&small);

  std::string name;
  size_t stack = 0;
  // The lambda runs on the configuration thread itself, so the name and stack it reads belong to
  // that thread.
  auto ran = run_on_configuration_thread([&] {
    // 16 bytes is the size pthread_getname_np needs on Linux, terminator included.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  });
  // The default is restored before any assertion, so that a failing ASSERT cannot leave a 1 MiB
  // default behind for later tests.
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&saved);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(name, "generate-config");
  // 8 × 1024 × 1024 = 8388608 bytes; with the default lowered to 1 MiB, a match shows that the
  // stack size was set explicitly.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(Startup, AFailedContextEndsStartUpWithStatus101) {
  // The version_text override "0.4" makes context building fail, and the error names the generated
  // configuration.
  auto context = build_context_on_thread(config::embedded_asset_table(), {.version_text = "0.4"});
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().find("generated configuration"), std::string::npos);

  char arg0[] = "tivenza-desktop";
  char* argv[] = {arg0, nullptr};
  ::testing::internal::CaptureStderr();
  // argc 1 with a null-terminated argv, shaped as main receives it; the same override must make
  // run print the bad text to stderr and return 101.
  int status = run(1, argv, {.version_text = "0.4"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("0.4"), std::string::npos) << err;
}

TEST(Startup, HostContextCarriesWhatTheHostNeeds) {
  auto context = build_context_on_thread(config::embedded_asset_table());
  ASSERT_TRUE(context);
  // The context is moved into the host context, so it is not used after this line.
  host::HostContext h = to_host_context(std::move(*context));
  EXPECT_EQ(h.identifier, "com.tivenza.desktop");
  EXPECT_EQ(host::to_string(h.package_version), "0.4.6");
  ASSERT_TRUE(h.assets);
  EXPECT_TRUE(h.assets->get("/index.html"));
  EXPECT_TRUE(h.default_window_icon);
  // The authority table holds exactly 12 entries.
  EXPECT_EQ(h.authority.table().size(), 12u);
  EXPECT_TRUE(h.plugin_config.contains("updater"));
  EXPECT_EQ(h.bridge.local_scheme, "tivenza");
  EXPECT_EQ(h.bridge.ipc_global, "__TIVENZA_IPC__");
  EXPECT_EQ(h.bridge.drag_attribute, "data-tivenza-drag-region");
}

// The tray's "open" entry and a second launch: the main window leaves the minimized state, shows
// itself and takes the focus, in that order; any other window is left alone.
TEST(Startup, ShowMainWindowRestoresShowsThenFocuses) {
  // RecordingPlatform gives windows that log each operation, which is what lets the order be
  // checked.
  host::RecordingPlatform platform;
  host::App app(host::HostContext{"org.example.test", {}, nullptr, std::nullopt, {{}, {}}, {}, {}},
                &platform);
  // Each window starts minimized and hidden, so every step of show_main_window has something to
  // change.
  auto window = [&](std::string label) {
    auto created = app.create_window(host::WindowSettings{.label = std::move(label)});
    auto& recording = static_cast<host::RecordingWindow&>(**created);
    recording.set_placement({.minimized = true, .visible = false});
    return &recording;
  };
  host::RecordingWindow* other = window("other");
  // Only the window labelled "other" exists, so nothing is found and nothing is recorded.
  show_main_window(app);  // no main window yet: nothing happens
  EXPECT_THAT(other->operations(), IsEmpty());

  host::RecordingWindow* main = window("tivenza");
  show_main_window(app);
  // Unminimize comes before show, and focus comes last.
  EXPECT_THAT(main->operations(), ElementsAre("unminimize", "show", "focus"));
  EXPECT_FALSE(main->placement().minimized);
  EXPECT_TRUE(main->placement().visible);
  EXPECT_THAT(other->operations(), IsEmpty());
}

}  // namespace
}  // namespace tivenza
