#include "lib/page_recovery.h"

#include <cstdio>
#include <utility>

#include "host/runtime/runtime.h"
#include "pip/pip.h"
#include "shell/navigation.h"
#include "vlc/playback.h"

namespace tivenza {
namespace {

const char* reason_text(host::PageProcessEnd why) {
  return why == host::PageProcessEnd::memory_limit ? "its memory limit" : "a crash";
}

// Off the main thread: leaving picture-in-picture waits for the main thread, and a switch under
// way holds its lock while it does.
asio::awaitable<void> restore_window(std::shared_ptr<host::Window> window,
                                     pip::PipState* pip_state,
                                     std::string target,
                                     bool pause) {
  if (pip_state) {
    if (auto left = pip::window_pip(window, *pip_state, false); !left)
      std::fprintf(stderr, "picture-in-picture not left: %s\n", left.error().c_str());
  }
  if (pause)
    co_await host::sleep_for(kCrashPause);
  // Posted after the window's changes: the page loads in the window as it is again.
  window->navigate(std::move(target));
}

}  // namespace

bool CrashHistory::record(Clock::time_point now) {
  recent_.push_back(now);
  if (recent_.size() > kCrashLimit)
    recent_.pop_front();
  return recent_.size() == kCrashLimit && now - recent_.front() <= kCrashSpan;
}

std::string page_after_crash(std::string_view shown, bool keeps_crashing) {
  if (!keeps_crashing && (shown.starts_with("http://") || shown.starts_with("https://")))
    return std::string(shown);
  return std::string(shell::kStartPage);
}

host::PageProcessEndedHandler page_recovery() {
  auto history = std::make_shared<CrashHistory>();
  return [history](host::App& app, std::shared_ptr<host::Window> window, std::string url,
                   host::PageProcessEnd why) {
    const bool keeps_crashing = history->record(CrashHistory::Clock::now());
    std::string target = page_after_crash(url, keeps_crashing);
    std::fprintf(stderr, "the page's process ended (%s): showing %s\n", reason_text(why),
                 target.c_str());
    // The page that set them is gone: no picture is left playing under the next one.
    if (auto* player = app.try_state<vlc::VlcState>()) {
      if (auto closed = vlc::vlc_close(app, *player); !closed)
        std::fprintf(stderr, "the player was not stopped: %s\n", closed.error().c_str());
    }
    host::spawn_detached(restore_window(std::move(window), app.try_state<pip::PipState>(),
                                        std::move(target), keeps_crashing));
  };
}

}  // namespace tivenza
