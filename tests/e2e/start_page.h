// Reading the start page's screens from screenshots of a maximized 1600x1000 window, and the
// request helpers of the account tests.
//
// The sign-in and new-password screens are found by their main button: a band of the accent
// gradient, 50 px high and some 360 px wide, in the centre column; nothing else on the page is
// that large and that saturated. The sign-in screen has its links under the button; a notice
// above the button is told by the colour of its text (violet in the normal style, red in the
// error style).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/fixtures/account_api.h"

namespace tivenza::e2e {

struct StartPageView {
  bool main_button = false;
  int button_top = 0;
  bool links_below = false;  // the sign-in screen's links under the button
  int notice_pixels = 0;     // text of a normal-style notice, above the button
  int error_pixels = 0;      // text of an error-style notice, above the button

  bool sign_in() const { return main_button && links_below; }
  bool new_password() const { return main_button && !links_below; }
};
std::ostream& operator<<(std::ostream& out, const StartPageView& view);

StartPageView read_start_page(const Image& image);

// The start page draws its blurred background in software under Xvfb: on a busy machine its
// screens, and the pages and requests that follow them, may take long to come.
inline constexpr std::chrono::milliseconds kScreenTimeout = 3 * kWaitTimeout;

using ViewMatch = std::function<bool(const StartPageView&)>;
// Takes screenshots (to png) until two in a row match with the button in the same place, so that
// the screen has settled; the view of the last one.
host::Result<StartPageView> wait_for_view(const Display& display,
                                          const std::filesystem::path& png,
                                          const ViewMatch& match,
                                          std::chrono::milliseconds timeout = kScreenTimeout);

// The update screen's progress bar (320 x 6 px, centred) and the waiting screen's icon tile,
// which the update screen lacks.
struct UpdateScreenView {
  bool bar = false;  // the bar, filled from its left end (a known total)
  int fill = 0;      // px of the bar filled, 0 to 320
  bool waiting = false;
};
std::ostream& operator<<(std::ostream& out, const UpdateScreenView& view);
UpdateScreenView read_update_screen(const Image& image);

using UpdateViewMatch = std::function<bool(const UpdateScreenView&)>;
// Takes screenshots until two in a row match.
host::Result<UpdateScreenView> wait_for_update_screen(
    const Display& display,
    const std::filesystem::path& png,
    const UpdateViewMatch& match,
    std::chrono::milliseconds timeout = kScreenTimeout);

// The account client's User-Agent and device cookie, as servers see them.
inline constexpr const char* kAccountUserAgent = "TivenzaDesktop/0.4.6 (Windows)";
inline constexpr const char* kDeviceCookie = "qz_dev=PC+Windows+%C2%B7+App+0.4.6";

// Requests to path sent by the program's account client (not by a page).
fixtures::StandinSite::RequestMatch account_request(std::string path);
// GET requests of path (pages the web view loads).
fixtures::StandinSite::RequestMatch page_load(std::string path);

// A program test with the account server on the stand-in site, and a window manager: the window
// opens maximized at the top left of the screen and has the keyboard focus.
class AccountShellTest : public ProgramTest {
 protected:
  Display::Options display_options() const override { return {.window_manager = true}; }
  void SetUp() override;

  fixtures::AccountApi& api() { return *api_; }

  // As a person would: text typed into the focused field, keys pressed one after the other, a
  // click at a point of the window (page coordinates: the window is maximized and undecorated).
  host::Result<void> type(const std::string& text);
  host::Result<void> press(const std::vector<std::string>& keys);
  host::Result<void> click(int x, int y);

  static std::filesystem::path session_file(const Folders& folders) {
    return folders.data() / "com.tivenza.desktop" / "session.json";
  }

 private:
  std::optional<fixtures::AccountApi> api_;
};

}  // namespace tivenza::e2e
