// standin-site [--port N] [--maintenance MESSAGE] [--newer VERSION]: runs the local stand-in site,
// account server included, in the foreground until interrupted, so that a person can point the
// program at it:
//   TIVENZA_SITE_URL=http://127.0.0.1:8080/ scripts/run
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fixtures/account_api.h"
#include "tests/fixtures/standin_site.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: standin-site [--port N] [--maintenance MESSAGE] [--newer VERSION]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tivenza::fixtures::StandinSite::Options options;
  tivenza::fixtures::AccountApi::Options accounts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto take = [&](const std::string& name) {
      if (arg == name && i + 1 < argc) {
        value = argv[++i];
        return true;
      }
      if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    if (take("--maintenance")) {
      accounts.maintenance = value;
    } else if (take("--newer")) {
      if (value.empty())
        return usage();
      accounts.latest = value;
    } else if (take("--port")) {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535)
        return usage();
      options.port = static_cast<int>(port);
    } else {
      return usage();
    }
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
  auto api = tivenza::fixtures::AccountApi::install(**site, accounts);
  if (!api) {
    std::fprintf(stderr, "standin-site: %s\n", api.error().c_str());
    return 1;
  }
  std::printf("Tivenza stand-in site: %s\n", (*site)->url().c_str());
  std::printf("other origin:          %s\n", (*site)->other_url().c_str());
  std::printf("files from %s\n", tivenza::fixtures::StandinSite::default_root().c_str());
  std::printf("accounts (password = name):");
  for (const auto& account : tivenza::fixtures::AccountApi::demo_accounts())
    std::printf(" %s", account.username.c_str());
  std::printf("\n");
  if (accounts.maintenance)
    std::printf("maintenance on: %s\n", accounts.maintenance->c_str());
  if (!accounts.latest.empty())
    std::printf("newest version: %s\n", accounts.latest.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
