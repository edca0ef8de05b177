// The updater's progress, shared between the download and the page's progress polls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "host/base/json.h"
#include "host/base/result.h"
#include "host/runtime/single_flight.h"
#include "update/update_refusal.h"

namespace tivenza::update {

struct UpdateProgress {
  uint64_t received = 0;
  std::optional<uint64_t> total;
  bool installing = false;
};

// {"received":…,"total":…|null,"installing":…}
host::Json to_json(const UpdateProgress& progress);

// Managed state. The mutex is taken at the reset, for each downloaded chunk, when the download
// ends and by the progress poll.
struct UpdateState {
  UpdateState() = default;
  // The refusal that the program learnt of at start, and the file that keeps it.
  UpdateState(std::optional<UpdateRefusal> refusal, std::filesystem::path refusal_file)
      : refusal(std::move(refusal)), refusal_file(std::move(refusal_file)) {}

  std::mutex mutex;
  UpdateProgress progress;
  std::optional<UpdateRefusal> refusal;  // under the mutex
  std::filesystem::path refusal_file;    // empty: kept in memory only
  // The update under way, which a second app_update joins.
  host::SingleFlight<host::Result<bool>> runs;
};

// A copy of the progress, taken under the lock.
UpdateProgress app_update_progress(UpdateState& state);

}  // namespace tivenza::update
