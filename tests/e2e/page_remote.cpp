/*
 * Lets test code run IPC commands inside a browser page. The constructor serves a page whose
 * script long-polls "/remote/next" for a step, runs it through window.__TIVENZA_IPC__.invoke, and
 * reports the outcome tagged with the step number under "remote". send queues a numbered step and
 * wakes the waiting handler, and call then waits for the matching report. The handler shares the
 * queue through a copy of steps_, not through this.
 */
#include "tests/e2e/page_remote.h"

#include <fstream>

namespace tivenza::e2e {
namespace {

// On a failed fetch the script waits 200 ms and retries. A null step means none arrived in time,
// so it polls again.
constexpr const char* kRemotePage = R"(<!doctype html><script src="/report.js"></script><script>
(async () => {
  for (;;) {
    let step = null;
    try {
      step = await (await fetch("/remote/next", {cache: "no-store"})).json();
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    if (!step)
      continue;
    let answer;
    try {
      answer = {ok: true, value: await window.__TIVENZA_IPC__.invoke(step.command, step.args)};
    } catch (error) {
      answer = {ok: false, error: String(error)};
    }
    await report({remote: step.n, ...answer});
  }
})();
</script>)";

// How long the site holds the page's request for a step before it answers that there is none.
constexpr auto kStepPoll = std::chrono::seconds(5);

}  // namespace

PageRemote::PageRemote(fixtures::StandinSite& site, const std::string& path) : site_(site) {
  site_.add_page(path, kRemotePage);
  site_.on_get("/remote/next", [steps = steps_](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(steps->mutex);
    // Waits up to kStepPoll. It stops early if a step is queued or the remote is closed.
    steps->changed.wait_for(lock, kStepPoll,
                            [&] { return steps->closed || !steps->queue.empty(); });
    // Stays JSON null on timeout or close, which the page skips.
    nlohmann::json step = nullptr;
    if (!steps->queue.empty()) {
      step = std::move(steps->queue.front());
      steps->queue.pop_front();
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(step.dump(), "application/json");
  });
}

PageRemote::~PageRemote() {
  std::lock_guard lock(steps_->mutex);
  // Releases any held poll at once rather than after kStepPoll.
  steps_->closed = true;
  steps_->changed.notify_all();
}

int PageRemote::send(const std::string& command, nlohmann::json args) {
  int n = ++next_;
  std::lock_guard lock(steps_->mutex);
  steps_->queue.push_back({{"n", n}, {"command", command}, {"args", std::move(args)}});
  steps_->changed.notify_all();
  return n;
}

std::optional<nlohmann::json> PageRemote::call(const std::string& command,
                                               nlohmann::json args,
                                               std::chrono::milliseconds timeout) {
  int n = send(command, std::move(args));
  // Matches only the report whose "remote" equals n, so replies to other steps are ignored.
  return site_.wait_report(
      [n](const nlohmann::json& r) { return r.contains("remote") && r["remote"] == n; }, timeout);
}

}  // namespace tivenza::e2e
