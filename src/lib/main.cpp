#include <unistd.h>

#include <cstdio>

#include "lib/startup.h"

int main(int argc, char** argv) {
  if (auto cleared = tivenza::clear_webview_overrides(); !cleared) {
    std::fprintf(stderr, "%s\n", cleared.error().c_str());
    return tivenza::kStartupFailureStatus;
  }
  int status = tivenza::run(argc, argv);
  // Worker threads may still run: end the process without running static destructors under
  // them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
