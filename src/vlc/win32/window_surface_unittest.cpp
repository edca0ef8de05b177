// The surface window on a real top-level window labelled as the main window.
#include "vlc/win32/window_surface.h"

#include <gtest/gtest.h>

namespace vlc {
namespace {

HWND g_bound_window = nullptr;
libvlc_media_player_t* g_bound_player = nullptr;

// Has the shape of libvlc_media_player_set_hwnd and records its last arguments in the two globals
// above.
void recording_set_hwnd(libvlc_media_player_t* player, void* window) {
  g_bound_player = player;
  g_bound_window = static_cast<HWND>(window);
}

class Surface : public testing::Test {
 protected:
  void SetUp() override {
    // A visible top-level STATIC window serves as the main window the surface is made on.
    main_ = CreateWindowExW(0, L"STATIC", L"Tivenza", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 800,
                            600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    auto surface = create_window_surface(main_);
    ASSERT_TRUE(surface) << surface.error();
    surface_ = std::move(*surface);
  }
  // Destroying the main window also destroys the surface, its child.
  void TearDown() override { DestroyWindow(main_); }

  // The surface's rectangle in the main window's client coordinates.
  RECT client_rect() const {
    RECT r{};
    GetWindowRect(surface_->window(), &r);
    // Maps both corners, the RECT read as two POINTs, from screen coordinates (null source) into
    // the main window's client coordinates.
    MapWindowPoints(nullptr, main_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // No next window in the z-order means the surface is the bottom child.
  bool at_bottom() const { return GetWindow(surface_->window(), GW_HWNDNEXT) == nullptr; }

  HWND main_ = nullptr;
  std::unique_ptr<WindowSurface> surface_;
};

TEST_F(Surface, ClassAndWindowAttributes) {
  HWND window = surface_->window();
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  EXPECT_STREQ(name, L"TivenzaVLC");
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"TivenzaVLC", &info));
  EXPECT_EQ(info.style, 0u);
  EXPECT_EQ(info.cbClsExtra, 0);
  EXPECT_EQ(info.cbWndExtra, 0);
  EXPECT_EQ(info.hIcon, nullptr);
  EXPECT_EQ(info.hCursor, nullptr);
  EXPECT_EQ(info.lpszMenuName, nullptr);
  EXPECT_EQ(info.hbrBackground, GetStockObject(BLACK_BRUSH));

  // The style is exactly WS_CHILD | WS_DISABLED, without WS_VISIBLE.
  EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), WS_CHILD | WS_DISABLED);  // hidden at first
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), 0);
  EXPECT_EQ(GetParent(window), main_);
  EXPECT_EQ(GetWindowTextLengthW(window), 0);
  EXPECT_EQ(GetDlgCtrlID(window), 0);
  RECT r = client_rect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right - r.left, 1);
  EXPECT_EQ(r.bottom - r.top, 1);
}

TEST_F(Surface, PlacedAtTheBottomOfTheChildrenEvenAfterBeingRaised) {
  // A full-size child made after the surface, like the web view that must stay above it.
  HWND web_view = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, main_,
                                  nullptr, nullptr, nullptr);
  ASSERT_NE(web_view, nullptr);
  const SurfaceRect rect{10, 20, 300, 200};
  for (int round = 0; round < 2; ++round) {
    surface_->place(rect);
    EXPECT_TRUE(IsWindowVisible(surface_->window()));
    RECT r = client_rect();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 310);
    EXPECT_EQ(r.bottom, 220);
    EXPECT_TRUE(at_bottom()) << round;
    // GW_CHILD gives the topmost child, which must still be the web view.
    EXPECT_EQ(GetWindow(main_, GW_CHILD), web_view);
    // Something raises it: the next placement puts it back.
    SetWindowPos(surface_->window(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  // The same rectangle twice leaves it there, at the bottom.
  surface_->place(rect);
  surface_->place(rect);
  EXPECT_TRUE(at_bottom());
  EXPECT_EQ(client_rect().left, 10);
}

TEST_F(Surface, HidesBelowTwoPixelsAndShowsFromTwo) {
  const struct {
    SurfaceRect rect;
    bool shown;  // as ensure_video_surface calls hide or place for it
  } cases[] = {
      {{0, 0, 2, 2}, true},     {{0, 0, 1, 100}, false},  {{0, 0, 100, 1}, false},
      {{0, 0, -5, 100}, false}, {{0, 0, 100, -5}, false}, {{-50, -40, 120, 90}, true},
  };
  for (const auto& c : cases) {
    // The same threshold as ensure_video_surface: {1, 100} and {-5, 100} hide, {2, 2} shows.
    if (c.rect.width < 2 || c.rect.height < 2)
      surface_->hide();
    else
      surface_->place(c.rect);
    EXPECT_EQ(IsWindowVisible(surface_->window()) != FALSE, c.shown) << c.rect.width;
  }
  // Partly outside the client area, as given.
  RECT r = client_rect();
  // The last case, {-50, -40, 120, 90}, left the surface partly outside the client area.
  EXPECT_EQ(r.left, -50);
  EXPECT_EQ(r.top, -40);
  EXPECT_EQ(r.right - r.left, 120);
}

TEST_F(Surface, BindsThePlayerToTheWindowHandle) {
  ASSERT_EQ(surface_->binding_functions().size(), 1u);
  EXPECT_STREQ(surface_->binding_functions()[0], "libvlc_media_player_set_hwnd");
  int player = 0;
  // The function array holds one pointer, in the order binding_functions() gives.
  void* functions[] = {reinterpret_cast<void*>(recording_set_hwnd)};
  surface_->bind(reinterpret_cast<libvlc_media_player_t*>(&player), functions);
  EXPECT_EQ(g_bound_window, surface_->window());
  EXPECT_EQ(g_bound_player, reinterpret_cast<libvlc_media_player_t*>(&player));
}

TEST_F(Surface, NoWindowIsCreatedWithoutAParentAndTheClassCanBeRegisteredAgain) {
  // A popup made and destroyed at once gives a handle that no longer names a window, so the child
  // creation under it fails.
  HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
  DestroyWindow(gone);
  auto failed = create_window_surface(gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Création de la surface VLC impossible");
  // After a failure the next call registers the class again (which changes nothing) and creates.
  auto second = create_window_surface(main_);
  ASSERT_TRUE(second) << second.error();
  // The second creation makes a new window, separate from the one SetUp made.
  EXPECT_NE((*second)->window(), surface_->window());
}

}  // namespace
}  // namespace vlc
