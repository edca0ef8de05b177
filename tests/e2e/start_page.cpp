#include "tests/e2e/start_page.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace tivenza::e2e {
namespace {

// The button's two ends are looked at, each from kBandInner to kBandOuter px off the centre,
// clear of the longest label.
constexpr int kBandInner = 115;
constexpr int kBandOuter = 175;
constexpr int kBandPixels = 100;              // of the 120 looked at
constexpr int kButtonRows = 40;               // the button is 50 px high
constexpr int kLinksBelow = 100;              // rows under the button that hold the links
constexpr int kNoticeAbove = 260;             // rows above the button that may hold the notice
constexpr int kHalfCard = 181;                // the card's inner half width
constexpr Rgb kLinkText = {196, 181, 253};    // #c4b5fd
constexpr Rgb kNoticeText = {221, 214, 254};  // #ddd6fe
constexpr Rgb kErrorText = {254, 202, 202};   // #fecaca
constexpr int kTextTolerance = 12;
constexpr int kTextPixels = 20;

// A pixel of the accent gradient (#6366f1, #a855f7, #ec4899) at full strength.
bool is_accent(Rgb c) {
  int high = std::max({c.r, c.g, c.b});
  int low = std::min({c.r, c.g, c.b});
  return high >= 190 && low <= 140 && high - low >= 80 && c.b >= 150;
}

// Accent pixels at the two ends of row y.
int band(const Image& image, int y) {
  const int cx = image.width / 2;
  int n = 0;
  for (int d = kBandInner; d < kBandOuter; ++d)
    n += is_accent(image.at(cx - d, y)) + is_accent(image.at(cx + d, y));
  return n;
}

int count(const Image& image, int x0, int x1, int y0, int y1, Rgb colour, int tolerance) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x)
      n += image.at(x, y).close_to(colour, tolerance);
  }
  return n;
}

// Takes screenshots (to png) until two in a row match and agree (`same`), so that the screen has
// settled; the view of the last one.
template <class View, class Read, class Same>
host::Result<View> wait_for_screen(const Display& display,
                                   const std::filesystem::path& png,
                                   Read read,
                                   const std::function<bool(const View&)>& match,
                                   Same same,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool matched = false;  // the screenshot before matched
  View previous{};
  View last{};
  bool late = false;  // the deadline has passed
  for (;;) {
    if (auto shot = display.screenshot(png); !shot)
      return host::unexpected(shot.error());
    auto image = load_png(png);
    if (!image)
      return host::unexpected(image.error());
    last = read(*image);
    if (match(last)) {
      if (matched && same(previous, last))
        return last;
      matched = true;
      previous = last;
    } else {
      matched = false;
    }
    // A match at the deadline still gets its second screenshot, one only.
    if (std::chrono::steady_clock::now() >= deadline && (!matched || late)) {
      std::ostringstream text;
      text << "the screen did not come; the last one (" << png.string() << ") shows " << last;
      return host::unexpected(text.str());
    }
    late = std::chrono::steady_clock::now() >= deadline;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StartPageView& v) {
  if (!v.main_button)
    return out << "{no main button}";
  return out << "{button at y " << v.button_top << (v.links_below ? ", links" : ", no links")
             << ", notice pixels " << v.notice_pixels << ", error pixels " << v.error_pixels << "}";
}

StartPageView read_start_page(const Image& image) {
  StartPageView view;
  const int cx = image.width / 2;
  int run = 0;
  for (int y = 0; y < image.height; ++y) {
    run = band(image, y) >= kBandPixels ? run + 1 : 0;
    if (run == kButtonRows) {
      view.main_button = true;
      view.button_top = y - kButtonRows + 1;
      break;
    }
  }
  if (!view.main_button)
    return view;
  // The bottom of the band.
  int bottom = view.button_top + kButtonRows;
  while (bottom < image.height && band(image, bottom) >= kBandPixels)
    ++bottom;
  view.links_below = count(image, cx - kHalfCard, cx + kHalfCard, bottom, bottom + kLinksBelow,
                           kLinkText, kTextTolerance) >= kTextPixels;
  const int top = view.button_top - kNoticeAbove;
  view.notice_pixels = count(image, cx - kHalfCard, cx + kHalfCard, top, view.button_top,
                             kNoticeText, kTextTolerance);
  view.error_pixels = count(image, cx - kHalfCard, cx + kHalfCard, top, view.button_top, kErrorText,
                            kTextTolerance);
  return view;
}

host::Result<StartPageView> wait_for_view(const Display& display,
                                          const std::filesystem::path& png,
                                          const ViewMatch& match,
                                          std::chrono::milliseconds timeout) {
  return wait_for_screen<StartPageView>(
      display, png, read_start_page, match,
      [](const StartPageView& a, const StartPageView& b) { return a.button_top == b.button_top; },
      timeout);
}

std::ostream& operator<<(std::ostream& out, const UpdateScreenView& v) {
  out << "{";
  if (v.bar)
    out << "bar filled " << v.fill << " px";
  else
    out << "no bar";
  return out << (v.waiting ? ", waiting screen}" : "}");
}

UpdateScreenView read_update_screen(const Image& image) {
  constexpr int kTrackHalf = 160;
  constexpr int kIconHalf = 25;  // the icon is 40 px wide
  constexpr int kIconOuter = 180;
  UpdateScreenView view;
  const int cx = image.width / 2;
  const int left = cx - kTrackHalf;
  // The bar: rows whose accent run starts at the track's left end (past its rounded corner).
  int rows = 0, fill = 0;
  for (int y = 0; y < image.height; ++y) {
    if (!is_accent(image.at(left + 4, y))) {
      if (rows >= 3 && rows <= 8) {
        view.bar = true;
        view.fill = fill;
        break;
      }
      rows = 0;
      continue;
    }
    int x = left + 4;
    while (x < cx + kTrackHalf + 2 && is_accent(image.at(x, y)))
      ++x;
    if (x >= cx + kTrackHalf + 2)
      continue;  // wider than the track: not the bar
    ++rows;
    fill = std::max(fill, x - left);
  }
  // The waiting screen's icon: rows with accent strokes near the centre line and none further
  // out (the brand's letters, the bar and the main button are wider).
  int icon_rows = 0;
  for (int y = 0; y < image.height; ++y) {
    bool inner = false, outer = false;
    for (int d = 0; d <= kIconOuter && !outer; ++d) {
      const bool accent = is_accent(image.at(cx - d, y)) || is_accent(image.at(cx + d, y));
      if (d <= kIconHalf)
        inner = inner || accent;
      else if (d >= kIconHalf + 10)
        outer = accent;
    }
    icon_rows += inner && !outer;
  }
  view.waiting = !view.bar && icon_rows >= 15;
  return view;
}

host::Result<UpdateScreenView> wait_for_update_screen(const Display& display,
                                                      const std::filesystem::path& png,
                                                      const UpdateViewMatch& match,
                                                      std::chrono::milliseconds timeout) {
  return wait_for_screen<UpdateScreenView>(
      display, png, read_update_screen, match,
      [](const UpdateScreenView&, const UpdateScreenView&) { return true; }, timeout);
}

fixtures::StandinSite::RequestMatch account_request(std::string path) {
  return [path = std::move(path)](const fixtures::RecordedRequest& r) {
    return r.path == path && r.header("User-Agent") == kAccountUserAgent;
  };
}

fixtures::StandinSite::RequestMatch page_load(std::string path) {
  return [path = std::move(path)](const fixtures::RecordedRequest& r) {
    return r.method == "GET" && r.path == path;
  };
}

void AccountShellTest::SetUp() {
  ProgramTest::SetUp();
  if (IsSkipped() || HasFatalFailure())
    return;
  auto api = fixtures::AccountApi::install(site());
  ASSERT_TRUE(api) << api.error();
  api_.emplace(std::move(*api));
}

host::Result<void> AccountShellTest::type(const std::string& text) {
  auto typed = display().xdotool({"type", "--delay", "20", text});
  if (!typed)
    return host::unexpected(typed.error());
  return {};
}

host::Result<void> AccountShellTest::press(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"key", "--delay", "40"};
  args.insert(args.end(), keys.begin(), keys.end());
  auto pressed = display().xdotool(args);
  if (!pressed)
    return host::unexpected(pressed.error());
  return {};
}

host::Result<void> AccountShellTest::click(int x, int y) {
  auto window = display().wait_for_window("^Tivenza$");
  if (!window)
    return host::unexpected(window.error());
  auto clicked = display().xdotool({"mousemove", "--sync", "--window", *window, std::to_string(x),
                                    std::to_string(y), "click", "1"});
  if (!clicked)
    return host::unexpected(clicked.error());
  return {};
}

}  // namespace tivenza::e2e
