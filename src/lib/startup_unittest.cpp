#include "lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include <cstdlib>

namespace tivenza {
namespace {

TEST(Startup, ClearsTheWebViewOverridesSetOrNot) {
  setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222", 1);
  setenv("WEBVIEW2_USER_DATA_FOLDER", "", 1);
  unsetenv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
  setenv("WEBVIEW2_OTHER", "kept", 1);
  ASSERT_TRUE(clear_webview_overrides());
  for (const char* name : kWebViewOverrideVariables)
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_STREQ(std::getenv("WEBVIEW2_OTHER"), "kept");
  unsetenv("WEBVIEW2_OTHER");
}

TEST(Startup, BuildsTheContextOnItsThread) {
  auto context = build_context_on_thread(config::embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(host::to_string(context->package_info.version), "0.4.6");
}

TEST(Startup, TheConfigurationThreadTakesItsName) {
  std::string name;
  int status = -1;
  std::thread([&] {
    status = pthread_setname_np(pthread_self(), kConfigurationThreadName);
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  }).join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(name, kConfigurationThreadName);
}

TEST(Startup, AFailedContextEndsStartUpWithStatus101) {
  auto context = build_context_on_thread(config::embedded_asset_table(), {.version_text = "0.4"});
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().find("generated configuration"), std::string::npos);

  char arg0[] = "tivenza-desktop";
  char* argv[] = {arg0, nullptr};
  ::testing::internal::CaptureStderr();
  int status = run(1, argv, {.version_text = "0.4"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("0.4"), std::string::npos) << err;
}

TEST(Startup, HostContextCarriesWhatTheHostNeeds) {
  auto context = build_context_on_thread(config::embedded_asset_table());
  ASSERT_TRUE(context);
  host::HostContext h = to_host_context(std::move(*context));
  EXPECT_EQ(h.identifier, "com.tivenza.desktop");
  EXPECT_EQ(host::to_string(h.package_version), "0.4.6");
  ASSERT_TRUE(h.assets);
  EXPECT_TRUE(h.assets->get("/index.html"));
  EXPECT_TRUE(h.default_window_icon);
  EXPECT_EQ(h.authority.table().size(), 12u);
  EXPECT_TRUE(h.plugin_config.contains("updater"));
  EXPECT_EQ(h.bridge.local_scheme, "tivenza");
  EXPECT_EQ(h.bridge.ipc_global, "__TIVENZA_IPC__");
  EXPECT_EQ(h.bridge.drag_attribute, "data-tivenza-drag-region");
}

}  // namespace
}  // namespace tivenza
