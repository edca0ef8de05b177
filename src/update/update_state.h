// The updater's progress, shared between the download and the page's progress polls.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "host/base/json.h"
#include "host/base/result.h"
#include "host/runtime/single_flight.h"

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
  std::mutex mutex;
  UpdateProgress progress;
  // The update under way, which a second app_update joins.
  host::SingleFlight<host::Result<bool>> runs;
};

// A copy of the progress, taken under the lock.
UpdateProgress app_update_progress(UpdateState& state);

}  // namespace tivenza::update
