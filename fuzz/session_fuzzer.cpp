// The session file: a session that reads from a file of UTF-8 text is written out and reads back
// equal; so does a session made of any values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "host/base/utf8.h"
#include "shell/session_store.h"

namespace {

using tivenza::shell::Session;

void check_round_trip(const Session& session) {
  const std::string text = tivenza::shell::write_session(session);
  auto back = tivenza::shell::read_session(text);
  FUZZ_CHECK(back);
  FUZZ_CHECK(*back == session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  // The loader reads only UTF-8 files; the reader itself sees any bytes.
  auto session = tivenza::shell::read_session(text);
  if (session && host::is_valid_utf8(text))
    check_round_trip(*session);

  // The input as a session of its own: eight bytes of account id, then the sid and the user name
  // split at the first NUL byte.
  if (size < 8)
    return 0;
  Session made;
  std::memcpy(&made.user_id, data, 8);
  const std::string_view rest = text.substr(8);
  const size_t nul = rest.find('\0');
  made.sid = host::utf8_lossy(rest.substr(0, nul));
  made.username = nul == std::string_view::npos ? "" : host::utf8_lossy(rest.substr(nul + 1));
  check_round_trip(made);
  return 0;
}
