#include "host/ipc/bridge_script.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(BridgeScript, MessagesAreReadOnlyWhenWhole) {
  BridgeMessage m;
  ASSERT_TRUE(parse_bridge_message(
      R"({"k":"key","c":"vlc_open","r":false,"p":"{\"x\":1}","u":"https://a.example/","t":true})",
      m));
  EXPECT_EQ(m.key, "key");
  EXPECT_EQ(m.command, "vlc_open");
  EXPECT_FALSE(m.raw);
  EXPECT_EQ(m.payload, R"({"x":1})");
  EXPECT_EQ(m.url, "https://a.example/");
  EXPECT_TRUE(m.top_frame);
  for (const char* text : {
           "",
           "[]",
           "null",
           R"({"c":"x","r":false,"p":"{}","u":"https://a.example/","t":true})",
           R"({"k":"key","c":"x","r":"no","p":"{}","u":"https://a.example/","t":true})",
           R"({"k":"key","c":"x","r":false,"p":"{}","u":"https://a.example/","t":1})",
           R"({"k":"key","c":7,"r":false,"p":"{}","u":"https://a.example/","t":true})",
       })
    EXPECT_FALSE(parse_bridge_message(text, m)) << text;
}

TEST(BridgeScript, AnswersAndScriptsCarryTheirNames) {
  EXPECT_EQ(bridge_answer(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge_answer(false, R"("Session absente")"),
            R"({"ok":false,"value":"Session absente"})");
  BridgeNames names{"app", "__APP_IPC__", "data-app-drag"};
  std::string page = page_bridge_script(names, "k-123");
  EXPECT_NE(page.find(R"("__APP_IPC__")"), std::string::npos);
  EXPECT_NE(page.find(R"("data-app-drag")"), std::string::npos);
  EXPECT_NE(page.find(R"("k-123")"), std::string::npos);
  EXPECT_EQ(page.find("webkit"), std::string::npos);  // pages never see the handler
  std::string isolated = isolated_bridge_script("k-123");
  EXPECT_NE(isolated.find(std::string(kBridgeHandler)), std::string::npos);
  EXPECT_NE(isolated.find("location.href"), std::string::npos);
}

}  // namespace
}  // namespace host
