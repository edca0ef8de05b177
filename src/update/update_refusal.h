// An update that the installer refused after the hand-over. The installer starts the program
// again with kRefusalVariable set to "VERSION<TAB>REASON<TAB>DETAIL"; the program reads it once
// at start, clears it, and keeps the refusal in its data folder, so that the same version is not
// downloaded again on its own for kRefusalHold, however often the program starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace tivenza::update {

inline constexpr const char* kRefusalVariable = "TIVENZA_UPDATE_REFUSED";
inline constexpr std::string_view kRefusalFileName = "update-refusal.json";
inline constexpr std::chrono::seconds kRefusalHold = std::chrono::hours(1);
// The rejection text of an update held back by a refusal: this, then the reason in French.
inline constexpr std::string_view kUpdateRefused = "Mise à jour refusée : ";

struct UpdateRefusal {
  std::string version;  // the release that was refused
  std::string reason;   // the installer's word for why ("busy", "space", …)
  std::string detail;   // a folder or a package list, when the reason has one
  int64_t at = 0;       // when, in seconds since the epoch
};

// The variable's value; nothing for one that is not of this form. The detail is dropped when it
// is not plain UTF-8 text of a reasonable length.
std::optional<UpdateRefusal> parse_refusal(std::string_view value, int64_t now);

// The reason as the user reads it.
std::string refusal_text(const UpdateRefusal& refusal);

// Whether `refusal` still holds back an automatic download of `version` at `now`.
bool holds_back(const std::optional<UpdateRefusal>& refusal, std::string_view version, int64_t now);

// The refusal file in the data folder: read (nothing when absent or unreadable), written, removed.
std::optional<UpdateRefusal> read_refusal_file(const std::filesystem::path& file);
host::Result<void> write_refusal_file(const std::filesystem::path& file,
                                      const UpdateRefusal& refusal);
void remove_refusal_file(const std::filesystem::path& file);

int64_t unix_now();

// What the program knows at start: the refusal in kRefusalVariable, which is removed from the
// environment and written to the file in `data_dir`, or else the one that the file keeps. Call it
// before any other thread runs.
struct KnownRefusal {
  std::optional<UpdateRefusal> refusal;
  std::filesystem::path file;  // empty without a data folder
};
KnownRefusal take_refusal(const std::optional<std::filesystem::path>& data_dir);

}  // namespace tivenza::update
