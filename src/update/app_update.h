// The update command: asks the site's update endpoint for a newer release, downloads it while
// recording the progress, and has the application updater verify and install it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "host/app/app.h"
#include "host/base/result.h"
#include "host/net/url.h"
#include "update/update_state.h"

namespace tivenza::update {

// Every failure's text: this, then the updater's description.
inline constexpr std::string_view kUpdateFailed = "Mise à jour impossible : ";
inline constexpr std::string_view kAccessKeyHeader = "X-Tivenza-Key";

// The download's two callbacks: a received chunk (before it is kept), and its end.
void record_update_chunk(UpdateState& state,
                         uint64_t chunk_length,
                         std::optional<uint64_t> content_length);
void mark_update_installing(UpdateState& state);

// false when there is no newer release; true only if the installer hand-over returns without
// ending the process (it does not: once the installer has started, the process ends). A call
// while another runs joins it and answers with its outcome. A release that the installer
// refused within the hold is not downloaded again, unless `retry` (the user asks for it): the
// call fails with kUpdateRefused and the reason.
asio::awaitable<host::Result<bool>> app_update(host::App& app,
                                               const host::Url& endpoint,
                                               UpdateState& state,
                                               std::string_view access_key,
                                               bool retry = false);

}  // namespace tivenza::update
