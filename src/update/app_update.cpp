/*
 * Runs an application update: it builds an updater from the application's settings, points it at
 * one endpoint with the access-key header, checks for a release, then downloads and installs it.
 * UpdateState holds the progress and the last installer refusal, both guarded by its mutex. The
 * download callbacks record_update_chunk and mark_update_installing write the progress under that
 * same lock. Each app_update call goes through state.runs, and the tests expect calls made during
 * an update to share its single download and outcome.
 */
#include "update/app_update.h"

#include <string>

#include "host/updater/updater.h"

namespace tivenza::update {
namespace {

// Every failure gets the kUpdateFailed prefix, followed by the updater's own description.
host::Unexpected<std::string> failed(const std::string& description) {
  return host::unexpected(std::string(kUpdateFailed) + description);
}

// One update, from the check to the installer.
asio::awaitable<host::Result<bool>> update_once(host::App& app,
                                                const host::Url& endpoint,
                                                UpdateState& state,
                                                std::string_view access_key,
                                                bool retry) {
  // Any failure while building the updater ends the call before the check is made.
  auto builder = host::updater_builder_from_app(app);
  if (!builder)
    co_return failed(builder.error());
  if (auto ok = builder->set_endpoints({endpoint}); !ok)
    co_return failed(ok.error());
  if (auto ok = builder->add_header(std::string(kAccessKeyHeader), std::string(access_key)); !ok)
    co_return failed(ok.error());
  auto updater = builder->build();
  if (!updater)
    co_return failed(updater.error());

  auto update = co_await updater->check();
  if (!update)
    co_return failed(update.error());
  // A successful check with no release means there is nothing newer. The call answers false and
  // leaves the progress untouched.
  if (!*update)
    co_return false;

  {
    // With retry, the stored refusal and its file are dropped. Otherwise, a refusal of this same
    // version within the hold ends the call here. Either way the progress is reset only
    // afterwards, so a refused call keeps the previous download's progress.
    std::lock_guard lock(state.mutex);
    if (retry) {
      state.refusal.reset();
      if (!state.refusal_file.empty())
        remove_refusal_file(state.refusal_file);
    } else if (holds_back(state.refusal, (*update)->release().version_text, unix_now())) {
      co_return host::unexpected(std::string(kUpdateRefused) + refusal_text(*state.refusal));
    }
    state.progress = UpdateProgress{};
  }
  // The callbacks lock the state themselves, which is why the locked block above closes before the
  // download starts. They capture the state by reference.
  auto bytes = co_await (*update)->download(
      [&state](uint64_t length, std::optional<uint64_t> total) {
        record_update_chunk(state, length, total);
      },
      [&state] { mark_update_installing(state); });
  if (!bytes)
    co_return failed(bytes.error());
  // Once the installer starts the process ends, so true is reached only if install returns without
  // ending it.
  if (auto installed = (*update)->install(*bytes); !installed)
    co_return failed(installed.error());
  co_return true;
}

}  // namespace

// Called for each received chunk. It adds the chunk's length to received and sets total to the
// content length, or nullopt when the server gave none. For example, two 1 MiB chunks of a 50 MiB
// download give received 2097152 and total 52428800.
void record_update_chunk(UpdateState& state,
                         uint64_t chunk_length,
                         std::optional<uint64_t> content_length) {
  std::lock_guard lock(state.mutex);
  state.progress.received += chunk_length;
  state.progress.total = content_length;
}

// Set when the download ends, before the bytes go to the installer.
void mark_update_installing(UpdateState& state) {
  std::lock_guard lock(state.mutex);
  state.progress.installing = true;
}

// A call while an update is under way answers with that update's outcome: one download, and one
// download's progress.
asio::awaitable<host::Result<bool>> app_update(host::App& app,
                                               const host::Url& endpoint,
                                               UpdateState& state,
                                               std::string_view access_key,
                                               bool retry) {
  // app and endpoint are captured by reference and access_key as a view, so all three must outlive
  // the whole update.
  return state.runs.run([&app, &endpoint, &state, access_key, retry] {
    return update_once(app, endpoint, state, access_key, retry);
  });
}

}  // namespace tivenza::update
