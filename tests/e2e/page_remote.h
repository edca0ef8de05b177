// A site page that the test drives: it runs the commands that the test sends it, one after the
// other, and reports their answers. The page asks the stand-in site for its next step and the
// site answers once the test has one (or after a while with none, and the page asks again).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/e2e/harness.h"

namespace tivenza::e2e {

class PageRemote {
 public:
  // Serves the page at `path` of the site.
  explicit PageRemote(fixtures::StandinSite& site, const std::string& path = "/open.php");
  ~PageRemote();

  // Runs the command in the page and waits for its answer: {"ok": true, "value": ...} or
  // {"ok": false, "error": "..."}; nothing when no answer came.
  std::optional<nlohmann::json> call(const std::string& command,
                                     nlohmann::json args,
                                     std::chrono::milliseconds timeout = fixtures::kWaitTimeout);
  // Runs the command in the page without waiting for its answer (one that ends the program
  // gives none); the number that its report carries as "remote".
  int send(const std::string& command, nlohmann::json args);

 private:
  struct Steps {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<nlohmann::json> queue;
    bool closed = false;
  };
  fixtures::StandinSite& site_;
  std::shared_ptr<Steps> steps_ = std::make_shared<Steps>();
  int next_ = 0;
};

}  // namespace tivenza::e2e
