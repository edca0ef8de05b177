/*
 * Tests the frame subclass on a real undecorated window. The window class's procedure counts the
 * WM_NCCALCSIZE messages that reach it, and the subclass is installed over it. Each test sends
 * WM_NCCALCSIZE by hand and compares the count before and after, which shows whether the subclass
 * answered or passed the message on.
 */
#include "lib/win32/main_window_frame.h"

#include <commctrl.h>
#include <gtest/gtest.h>

namespace tivenza {
namespace {

// The host's own window procedure: counts the size calculations that reach it.
int g_host_calculations = 0;

// Counts before default processing, so every calculation that reaches the host is seen.
LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCALCSIZE)
    ++g_host_calculations;
  return DefWindowProcW(window, message, wparam, lparam);
}

class FrameRule : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = host_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"FrameRuleHost";
    // The result is ignored: from the second test on, the class of that name already exists and
    // stays usable.
    RegisterClassW(&window_class);
    // Undecorated, as the main window is.
    window_ = CreateWindowExW(0, L"FrameRuleHost", L"Tivenza", WS_POPUP | WS_THICKFRAME, 100, 100,
                              640, 400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    // The subclass is installed after creation, so the calculations made during CreateWindowExW
    // reached the host; the tests compare counts rather than absolute values.
    install_main_window_frame(window_);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info));
    // The rectangle of the window's own monitor serves as the "whole monitor" proposal.
    monitor_ = info.rcMonitor;
  }
  void TearDown() override { DestroyWindow(window_); }

  // Sends WM_NCCALCSIZE with `proposed`; tells whether the host's procedure saw it, and gives
  // the result and the first rectangle afterwards.
  bool reaches_host(WPARAM calc_valid_rects, RECT proposed, LRESULT* result, RECT* after) {
    NCCALCSIZE_PARAMS params{};
    // All three rectangles hold the proposal, so rgrc[0] after the call shows whether anyone
    // rewrote it.
    params.rgrc[0] = params.rgrc[1] = params.rgrc[2] = proposed;
    WINDOWPOS position{};
    // The structure carries a zeroed WINDOWPOS, since NCCALCSIZE_PARAMS points to one.
    params.lppos = &position;
    const int before = g_host_calculations;
    *result = SendMessageW(window_, WM_NCCALCSIZE, calc_valid_rects,
                           calc_valid_rects ? reinterpret_cast<LPARAM>(&params)
                                            : reinterpret_cast<LPARAM>(&params.rgrc[0]));
    *after = params.rgrc[0];
    // True exactly when the host's procedure handled the message during this send.
    return g_host_calculations != before;
  }

  HWND window_ = nullptr;
  RECT monitor_{};
};

TEST_F(FrameRule, InstalledAsItsOwnSubclassWithoutReferenceData) {
  // GetWindowSubclass is exported by ordinal only in the import library.
  using GetWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);
  // The ordinal lookup goes through void* to cast a FARPROC into the typed function pointer.
  auto get_window_subclass = reinterpret_cast<GetWindowSubclassFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"comctl32.dll"), MAKEINTRESOURCEA(411))));
  ASSERT_NE(get_window_subclass, nullptr);
  // Preset to 1 so that a 0 afterwards proves the reference data was written as 0.
  DWORD_PTR reference = 1;
  EXPECT_TRUE(get_window_subclass(window_, main_window_subclass_proc, 0x54565A46, &reference));
  EXPECT_EQ(reference, 0u);
}

TEST_F(FrameRule, MaximizedOverTheWholeMonitorKeepsItAsClientArea) {
  ShowWindow(window_, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(window_));
  LRESULT result = -1;
  RECT after{};
  // Maximized over the exact monitor rectangle: the subclass answers 0 itself, and the rectangle
  // stays unchanged.
  EXPECT_FALSE(reaches_host(TRUE, monitor_, &result, &after));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(EqualRect(&after, &monitor_));
}

TEST_F(FrameRule, EveryOtherCalculationReachesTheHost) {
  // Each copy is one pixel smaller on a different edge: left, top, right, bottom.
  RECT smaller[4] = {monitor_, monitor_, monitor_, monitor_};
  ++smaller[0].left;
  ++smaller[1].top;
  --smaller[2].right;
  --smaller[3].bottom;
  LRESULT result = 0;
  RECT after{};

  ShowWindow(window_, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(window_));
  for (const RECT& proposed : smaller)
    EXPECT_TRUE(reaches_host(TRUE, proposed, &result, &after)) << "one pixel smaller";
  // wParam zero makes lParam a bare RECT, which the subclass must not read as NCCALCSIZE_PARAMS.
  EXPECT_TRUE(reaches_host(FALSE, monitor_, &result, &after)) << "wParam zero";

  ShowWindow(window_, SW_RESTORE);
  ASSERT_FALSE(IsZoomed(window_));
  // Once restored, even a whole-monitor proposal goes to the host.
  EXPECT_TRUE(reaches_host(TRUE, monitor_, &result, &after)) << "not maximized";
}

}  // namespace
}  // namespace tivenza
