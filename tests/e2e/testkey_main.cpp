// The program as shipped, but trusting the test key of tests/fixtures/update/ for its updates:
// the end-to-end update tests sign their releases with its secret key. Built a second time as
// the next version (TIVENZA_TESTKEY_VERSION), the release that the installer tests update to.
#include "lib/startup.h"
#include "tests/e2e/test_updater_key.h"
#include "tests/fixtures/minisign_tool.h"

int main(int argc, char** argv) {
  const std::string key = tivenza::fixtures::base64(tivenza::e2e::kTestUpdaterPublicKeyFile);
  tivenza::config::ContextInputs inputs{.updater_pubkey = key};
#ifdef TIVENZA_TESTKEY_VERSION
  inputs.version_text = TIVENZA_TESTKEY_VERSION;
#endif
  tivenza::program_main(argc, argv, inputs);
}
