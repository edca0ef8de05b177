// The program as shipped, but trusting the test key of tests/fixtures/update/ for its updates:
// the end-to-end update tests sign their releases with its secret key. Built a second time as
// the next version (TIVENZA_TESTKEY_VERSION), the release that the installer tests update to. A
// test may also shorten how long the updater waits on a peer that sends nothing, in whole seconds,
// through TIVENZA_TEST_UPDATE_STALL_SECONDS.
#include <cstdlib>

#include "lib/startup.h"
#include "tests/e2e/test_updater_key.h"
#include "tests/fixtures/minisign_tool.h"

int main(int argc, char** argv) {
  const std::string key = tivenza::fixtures::base64(tivenza::e2e::kTestUpdaterPublicKeyFile);
  tivenza::config::ContextInputs inputs{.updater_pubkey = key};
#ifdef TIVENZA_TESTKEY_VERSION
  inputs.version_text = TIVENZA_TESTKEY_VERSION;
#endif
  if (const char* stall = std::getenv("TIVENZA_TEST_UPDATE_STALL_SECONDS")) {
    const long seconds = std::strtol(stall, nullptr, 10);
    if (seconds > 0)
      inputs.update_stall_timeout = std::chrono::seconds(seconds);
  }
  tivenza::program_main(argc, argv, inputs);
}
