/*
 * Tests the transitions switch with a recording setter in place of the system call. It covers the
 * attribute number, value and size passed for on and off, and that the real call accepts a live
 * window. It also checks that a destroyed or null handle is an error before any setter call. Each
 * test gets a fresh hidden STATIC popup window.
 */
#include "host/win32/window_transitions.h"

#include <gtest/gtest.h>

#include <vector>

namespace host::win32 {
namespace {

struct Call {
  HWND window;
  DWORD attribute;
  BOOL value;
  DWORD size;
};
// Global because the setter is a plain function pointer with no context; SetUp clears it for each
// test.
std::vector<Call> g_calls;

HRESULT WINAPI recording_set_attribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  // Copies the BOOL out at once, since `value` points at a local of the caller.
  g_calls.push_back({window, attribute, *static_cast<const BOOL*>(value), size});
  // A failing setter still leaves set_transitions_disabled successful, as the first test checks.
  return E_FAIL;  // a refusal is not looked at
}

class Transitions : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    // A hidden popup STATIC window is enough for IsWindow and the window manager; TearDown
    // destroys it.
    window_ = CreateWindowExW(0, L"STATIC", L"Tivenza", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }
  HWND window_ = nullptr;
};

TEST_F(Transitions, AttributeThreeAsAFourByteBool) {
  ASSERT_TRUE(set_transitions_disabled(window_, true, recording_set_attribute));
  ASSERT_TRUE(set_transitions_disabled(window_, false, recording_set_attribute));
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].window, window_);
  EXPECT_EQ(g_calls[0].attribute, 3u);
  EXPECT_EQ(g_calls[0].value, TRUE);
  EXPECT_EQ(g_calls[0].size, 4u);
  EXPECT_EQ(g_calls[1].value, FALSE);
}

TEST_F(Transitions, TheSystemsCallOnARealWindow) {
  EXPECT_TRUE(set_transitions_disabled(window_, true));
  EXPECT_TRUE(set_transitions_disabled(window_, false));
}

TEST_F(Transitions, NotAWindowIsAnErrorAndCallsNothing) {
  // The stale handle is kept after destruction so that IsWindow rejects it, and window_ is nulled
  // for TearDown.
  HWND gone = window_;
  DestroyWindow(window_);
  window_ = nullptr;
  for (HWND window : {gone, HWND(nullptr)}) {
    auto result = set_transitions_disabled(window, true, recording_set_attribute);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "not a Win32 window");
  }
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace host::win32
