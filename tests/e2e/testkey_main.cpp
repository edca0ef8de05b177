// The program as shipped, but trusting the test key of tests/fixtures/update/ for its updates:
// the end-to-end update tests sign their releases with its secret key.
#include "lib/startup.h"
#include "tests/e2e/test_updater_key.h"
#include "tests/fixtures/minisign_tool.h"

int main(int argc, char** argv) {
  const std::string key = tivenza::fixtures::base64(tivenza::e2e::kTestUpdaterPublicKeyFile);
  tivenza::program_main(argc, argv, {.updater_pubkey = key});
}
