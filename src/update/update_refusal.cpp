/*
 * Keeps track of an installer's refusal of a release. It parses the refusal from an environment
 * variable holding version, reason and optional detail separated by tabs. It stores the refusal as
 * a small JSON file in a private folder and reads it back on a later start. checked is the common
 * gate for both sources. holds_back decides from the version and age whether a release is still
 * held, and refusal_text turns the reason into a French message. At start, take_refusal lets the
 * variable, when set, win over the file.
 */
#include "update/update_refusal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "host/base/files.h"
#include "host/base/json.h"
#include "host/base/semver.h"
#include "host/base/utf8.h"

namespace tivenza::update {
namespace {

// One bound for both the variable's text and the file read back, so oversized input is refused
// before parsing.
constexpr size_t kMaxRefusalBytes = 4096;
constexpr size_t kMaxDetailBytes = 1024;

// At most kMaxDetailBytes of valid UTF-8, with no byte below 0x20 and no DEL, so tabs and newlines
// never pass. The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as control bytes.
bool is_plain_text(std::string_view text) {
  if (text.size() > kMaxDetailBytes || !host::is_valid_utf8(text))
    return false;
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

// Debian package names, one space between them.
bool is_package_list(std::string_view text) {
  // Empty text is refused. Only lowercase letters, digits, '.', '+', '-' and spaces pass, so
  // refusal_text can place the list inside its suggested apt-get command.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
           c == ' ';
  });
}

// A bad version or reason rejects the whole refusal, while a bad detail is only emptied. The
// reason is limited to 32 bytes.
std::optional<UpdateRefusal> checked(UpdateRefusal refusal) {
  if (!host::parse_semver(refusal.version) || refusal.reason.size() > 32 ||
      !is_plain_text(refusal.reason))
    return std::nullopt;
  if (!is_plain_text(refusal.detail))
    refusal.detail.clear();
  return refusal;
}

}  // namespace

std::optional<UpdateRefusal> parse_refusal(std::string_view value, int64_t now) {
  if (value.size() > kMaxRefusalBytes)
    return std::nullopt;
  // At least one tab is needed. For example, "0.4.7\tspace\t/home" gives first 5 and second 11, so
  // the reason is the 5 bytes "space" and the detail is "/home". "0.4.7\tbusy" leaves the detail
  // empty.
  const size_t first = value.find('\t');
  if (first == std::string_view::npos)
    return std::nullopt;
  const size_t second = value.find('\t', first + 1);
  UpdateRefusal refusal;
  refusal.version = value.substr(0, first);
  // With no second tab, npos as the length takes the rest of the text as the reason.
  refusal.reason =
      value.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  if (second != std::string_view::npos)
    refusal.detail = value.substr(second + 1);
  // The refusal's time is when it was read, not a time carried in the value.
  refusal.at = now;
  return checked(std::move(refusal));
}

// Each known reason gets its own message ending in the retry phrase. 'foreign' asks for a new
// install instead, and any other reason gets the generic message.
std::string refusal_text(const UpdateRefusal& refusal) {
  const std::string& r = refusal.reason;
  const std::string& d = refusal.detail;
  const std::string retry = ", puis réessayez.";
  if (r == "busy")
    return "Une autre installation de Tivenza est en cours. Attendez qu'elle se termine" + retry;
  if (r == "running")
    return "Tivenza est encore ouvert dans une autre session. Fermez-le" + retry;
  if (r == "system") {
    // A detail that is not a clean package list is left out of the message rather than shown.
    if (!is_package_list(d))
      return "Il manque au système des éléments dont la nouvelle version a besoin. "
             "Installez-les" +
             retry;
    return "Il manque au système des éléments dont la nouvelle version a besoin. Installez-les "
           "avec la commande « sudo apt-get install " +
           d + " »" + retry;
  }
  if (r == "readonly" || r == "state")
    return "Tivenza ne peut pas écrire dans " + (d.empty() ? "son dossier" : d) +
           ". Vérifiez que ce dossier vous appartient et qu'il n'est pas en lecture seule" + retry;
  if (r == "space")
    return "Il n'y a pas assez de place sur le disque pour la nouvelle version" +
           (d.empty() ? "" : " (dans " + d + ")") + ". Libérez de la place" + retry;
  if (r == "unpack")
    return "Le programme d'installation n'a pas pu être décompressé" +
           (d.empty() ? "" : " dans " + d) + ". Libérez de la place sur le disque" + retry;
  if (r == "foreign")
    return "Ce programme n'est pas une installation de Tivenza faite par son programme "
           "d'installation : installez Tivenza à nouveau depuis le site.";
  return "La nouvelle version n'a pas pu être mise en place ; la version actuelle reste "
         "installée. Réessayez plus tard.";
}

bool holds_back(const std::optional<UpdateRefusal>& refusal,
                std::string_view version,
                int64_t now) {
  // Only the very version refused is held: a refusal of 0.4.8 does not stop 0.4.7.
  if (!refusal || refusal->version != version)
    return false;
  // A clock set back ends the hold rather than make it last until the clock catches up.
  const int64_t passed = now - refusal->at;
  // For example, a refusal stamped 1010 read at 1000 gives passed -10, so nothing is held.
  return passed >= 0 && passed < kRefusalHold.count();
}

std::optional<UpdateRefusal> read_refusal_file(const std::filesystem::path& file) {
  // A failed read gives no refusal.
  auto text = host::read_file(file, kMaxRefusalBytes);
  if (!text)
    return std::nullopt;
  auto json = host::parse_json(*text);
  if (!json || !json->is_object())
    return std::nullopt;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = json->find(key);
    if (it == json->end() || !it->is_string())
      return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_of("version"), reason = text_of("reason"), detail = text_of("detail");
  auto at = json->find("at");
  // All four fields are required with the right JSON types, the detail as a string even when
  // empty; anything else discards the file's refusal.
  if (!version || !reason || !detail || at == json->end() || !at->is_number_integer())
    return std::nullopt;
  return checked({*version, *reason, *detail, at->get<int64_t>()});
}

host::Result<void> write_refusal_file(const std::filesystem::path& file,
                                      const UpdateRefusal& refusal) {
  // If the private folder cannot be made, that error is returned and nothing is written.
  if (auto made = host::make_private_folder(file.parent_path()); !made)
    return made;
  host::Json json = {{"version", refusal.version},
                     {"reason", refusal.reason},
                     {"detail", refusal.detail},
                     {"at", refusal.at}};
  // Written atomically, so a reader never sees a partly written file.
  return host::write_file_atomically(file, host::write_json(json));
}

void remove_refusal_file(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload swallows every error, a file already gone included.
  std::filesystem::remove(file, ec);
}

// Whole seconds since the Unix epoch by the system clock, which can go back; holds_back allows for
// that.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

KnownRefusal take_refusal(const std::optional<std::filesystem::path>& data_dir) {
  KnownRefusal known;
  if (data_dir)
    known.file = *data_dir / kRefusalFileName;
  const char* value = std::getenv(kRefusalVariable);
  // Without the variable, the file's refusal, if any, is the known one.
  if (!value) {
    if (!known.file.empty())
      known.refusal = read_refusal_file(known.file);
    return known;
  }
  // When the variable is set, the file is not read; an invalid value leaves no refusal and the old
  // file untouched.
  known.refusal = parse_refusal(value, unix_now());
  // Removed so that processes started from here do not inherit the same refusal.
  unsetenv(kRefusalVariable);
  if (!known.refusal || known.file.empty())
    return known;
  // A failed write only costs persistence: the refusal still applies for this run, and stderr says
  // so.
  if (auto kept = write_refusal_file(known.file, *known.refusal); !kept)
    std::fprintf(stderr, "the refused update is kept for this run only: %s\n",
                 kept.error().c_str());
  return known;
}

}  // namespace tivenza::update
