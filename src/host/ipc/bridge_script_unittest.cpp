/*
 * Checks the host side of the page bridge. parse_bridge_message must accept only a frame-address
 * line, a "t" or "f" line and one call object with a string key, a string command, a boolean raw
 * and a string payload. Calls over kMaxCallBytes are still read as far as their key and command,
 * but they are marked too large. bridge_answer and both scripts must carry the names they are
 * given. The tests reuse one BridgeMessage, so each case checks only the fields it sets.
 */
#include "host/ipc/bridge_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

TEST(BridgeScript, MessagesAreReadOnlyWhenWhole) {
  BridgeMessage m;
  // The payload is a JSON string, so its escaped quotes are read once and the payload becomes the
  // text {"x":1}.
  ASSERT_TRUE(
      parse_bridge_message("https://a.example/\nt\n"
                           R"({"k":"key","c":"vlc_open","r":false,"p":"{\"x\":1}"})",
                           m));
  EXPECT_EQ(m.key, "key");
  EXPECT_EQ(m.command, "vlc_open");
  EXPECT_FALSE(m.raw);
  EXPECT_EQ(m.payload, R"({"x":1})");
  EXPECT_EQ(m.url, "https://a.example/");
  EXPECT_TRUE(m.top_frame);
  // The frame lines are the isolated world's; a page's call cannot add lines of its own.
  ASSERT_TRUE(
      parse_bridge_message("https://b.example/x\nf\n"
                           R"({"k":"key","c":"x\nt\n","r":true,"p":"AA=="})",
                           m));
  // The address and the flag come from the first two lines, so the "\nt\n" inside the command
  // string cannot change them. The "f" line leaves top_frame false.
  EXPECT_EQ(m.url, "https://b.example/x");
  EXPECT_FALSE(m.top_frame);
  EXPECT_EQ(m.command, "x\nt\n");
  EXPECT_TRUE(m.raw);
  // Members of other names are skipped when they are scalars.
  EXPECT_TRUE(
      parse_bridge_message("https://a.example/\nt\n"
                           R"({"k":"key","c":"x","r":false,"p":"{}","n":1,"z":null})",
                           m));
  // Each text below must be refused. They cover: no text at all, missing frame lines, a flag that
  // is not exactly "t" or "f" on its own line, a call that is not an object, text after the
  // object, a missing k or p, members of the wrong type, and another member whose value is an
  // array.
  const std::string call = R"({"k":"key","c":"x","r":false,"p":"{}"})";
  for (const std::string& text : std::vector<std::string>{
           "",
           call,
           "https://a.example/\n" + call,
           "https://a.example/\nt" + call,
           "https://a.example/\ntrue\n" + call,
           "https://a.example/\nt\n[]",
           "https://a.example/\nt\nnull",
           "https://a.example/\nt\n" + call + "x",
           "https://a.example/\nt\n"
           R"({"c":"x","r":false,"p":"{}"})",
           "https://a.example/\nt\n"
           R"({"k":"key","c":"x","r":"no","p":"{}"})",
           "https://a.example/\nt\n"
           R"({"k":"key","c":7,"r":false,"p":"{}"})",
           "https://a.example/\nt\n"
           R"({"k":"key","c":"x","r":false,"p":{}})",
           "https://a.example/\nt\n"
           R"({"k":"key","c":"x","r":false,"p":"{}","n":[1]})",
           "https://a.example/\nt\n"
           R"({"k":"key","c":"x","r":false})",
       })
    EXPECT_FALSE(parse_bridge_message(text, m)) << text;
}

TEST(BridgeScript, CallsOverTheBoundAreReadAsFarAsTheirCommand) {
  const std::string frame = "https://a.example/\nt\n";
  // The call's text with a payload that brings it to `size` bytes.
  auto call_of = [](size_t size) {
    // The head is 41 bytes and the tail is 2, so call_of needs a size of at least 43. The payload
    // fills the rest with 'x'.
    const std::string head = R"({"k":"key","c":"vlc_open","r":false,"p":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  BridgeMessage m;
  ASSERT_TRUE(parse_bridge_message(frame + call_of(kMaxCallBytes), m));
  EXPECT_FALSE(m.too_large);
  // A call of exactly kMaxCallBytes is inside the bound, so its payload of kMaxCallBytes - 43
  // bytes is read whole.
  EXPECT_EQ(m.payload.size(), kMaxCallBytes - 43);

  m = {};
  // One byte more makes the call too large: the key and the command are still read, but the
  // payload is left empty.
  ASSERT_TRUE(parse_bridge_message(frame + call_of(kMaxCallBytes + 1), m));
  EXPECT_TRUE(m.too_large);
  EXPECT_EQ(m.key, "key");
  EXPECT_EQ(m.command, "vlc_open");
  EXPECT_EQ(m.payload, "");
  // In any order, and whatever follows; without a key or a command it is no call.
  const std::string big(kMaxCallBytes, 'x');
  // Here the payload comes first and the object is never closed. The call is still accepted,
  // because once it is too large only its key and command are wanted.
  ASSERT_TRUE(parse_bridge_message(frame + R"({"p":")" + big + R"(","c":"x","k":"key")", m));
  EXPECT_TRUE(m.too_large);
  EXPECT_EQ(m.command, "x");
  // A too-large call with no command, or no key, is refused. The same holds for a large array.
  EXPECT_FALSE(parse_bridge_message(frame + R"({"k":"key","p":")" + big + R"("})", m));
  EXPECT_FALSE(parse_bridge_message(frame + R"({"c":"x","p":")" + big + R"("})", m));
  EXPECT_FALSE(parse_bridge_message(frame + "[" + big + "]", m));
}

TEST(BridgeScript, AnswersAndScriptsCarryTheirNames) {
  // The value text is placed as it is after "value".
  EXPECT_EQ(bridge_answer(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge_answer(false, R"("Session absente")"),
            R"({"ok":false,"value":"Session absente"})");
  BridgeNames names{"app", "__APP_IPC__", "data-app-drag"};
  std::string page = page_bridge_script(names, "k-123");
  // The names are embedded as quoted JSON strings, so the search looks for the quotes too.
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
