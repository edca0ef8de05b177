// standin-site [--port N]: runs the local stand-in site in the foreground until interrupted, so
// that a person can point the program at it:
//   TIVENZA_SITE_URL=http://127.0.0.1:8080/ scripts/run
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fixtures/standin_site.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: standin-site [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tivenza::fixtures::StandinSite::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (arg == "--port" && i + 1 < argc)
      value = argv[++i];
    else if (arg.rfind("--port=", 0) == 0)
      value = arg.substr(7);
    else
      return usage();
    char* end = nullptr;
    long port = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || port < 0 || port > 65535)
      return usage();
    options.port = static_cast<int>(port);
  }

  // Block the stop signals before the server threads start, so that only sigwait() sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto site = tivenza::fixtures::StandinSite::start(options);
  if (!site) {
    std::fprintf(stderr, "standin-site: %s\n", site.error().c_str());
    return 1;
  }
  std::printf("Tivenza stand-in site: %s\n", (*site)->url().c_str());
  std::printf("other origin:          %s\n", (*site)->other_url().c_str());
  std::printf("files from %s\n", tivenza::fixtures::StandinSite::default_root().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
