// The program as shipped, but trusting the test key of tests/fixtures/update/ for its updates:
// the end-to-end update tests sign their releases with its secret key. Built a second time as
// the next version (TIVENZA_TESTKEY_VERSION), the release that the installer tests update to. A
// test may also shorten how long the updater and the gateway's image fetches wait on a peer that
// sends nothing, in whole seconds, through TIVENZA_TEST_UPDATE_STALL_SECONDS and
// TIVENZA_TEST_IMAGE_STALL_SECONDS.
#include <chrono>
#include <cstdlib>
#include <optional>

#include "lib/startup.h"
#include "tests/e2e/test_updater_key.h"
#include "tests/fixtures/minisign_tool.h"

int main(int argc, char** argv) {
  const std::string key = tivenza::fixtures::base64(tivenza::e2e::kTestUpdaterPublicKeyFile);
  tivenza::config::ContextInputs inputs{.updater_pubkey = key};
#ifdef TIVENZA_TESTKEY_VERSION
  inputs.version_text = TIVENZA_TESTKEY_VERSION;
#endif
  auto seconds_of = [](const char* variable) -> std::optional<std::chrono::seconds> {
    const char* value = std::getenv(variable);
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    if (seconds > 0)
      return std::chrono::seconds(seconds);
    return std::nullopt;
  };
  inputs.update_stall_timeout = seconds_of("TIVENZA_TEST_UPDATE_STALL_SECONDS");
  inputs.image_stall_timeout = seconds_of("TIVENZA_TEST_IMAGE_STALL_SECONDS");
  tivenza::program_main(argc, argv, inputs);
}
