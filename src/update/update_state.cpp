/*
 * Serializes the updater's progress for the page and hands the progress poll a copy taken under
 * the shared state's mutex.
 */
#include "update/update_state.h"

namespace tivenza::update {

host::Json to_json(const UpdateProgress& p) {
  host::Json j = host::Json::object();
  j["received"] = p.received;
  // An unknown total becomes JSON null, not zero.
  j["total"] = p.total ? host::Json(*p.total) : host::Json(nullptr);
  j["installing"] = p.installing;
  return j;
}

UpdateProgress app_update_progress(UpdateState& state) {
  std::lock_guard lock(state.mutex);
  return state.progress;
}

}  // namespace tivenza::update
