// The main window after the process that ran its page has ended: the player stopped,
// picture-in-picture left, and a working page shown again.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "host/app/app_builder.h"

namespace tivenza {

// A page whose process ends this many times within kCrashSpan keeps crashing.
inline constexpr size_t kCrashLimit = 3;
inline constexpr std::chrono::seconds kCrashSpan{120};
// How long a page that keeps crashing waits before the start page is shown, so that a process
// that cannot start at all is not started again at once, over and over.
inline constexpr std::chrono::seconds kCrashPause{1};

// The recent ends of the page's process.
class CrashHistory {
 public:
  using Clock = std::chrono::steady_clock;
  // Records an end at `now`; true when it is at least the kCrashLimit-th within kCrashSpan.
  bool record(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // the last kCrashLimit at most, oldest first
};

// The page to show after the one at `shown` lost its process: a page of the web (the site's)
// loaded again, unless it keeps crashing; the start page, started afresh, otherwise.
std::string page_after_crash(std::string_view shown, bool keeps_crashing);

// The handler that the application calls when the process of a window's page has ended.
host::PageProcessEndedHandler page_recovery();

}  // namespace tivenza
