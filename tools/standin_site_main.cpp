// standin-site [--port N] [--maintenance MESSAGE] [--newer VERSION [--release FILE]]: runs the
// local stand-in site, account server and update endpoint included, in the foreground until
// interrupted, so that a person can point the program at it:
//   TIVENZA_SITE_URL=http://127.0.0.1:8080/ scripts/run
// --release serves FILE, signed in FILE.minisig, as the installer of version VERSION.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fixtures/account_api.h"
#include "tests/fixtures/standin_site.h"
#include "tests/fixtures/update_api.h"

namespace {

// Exit status 2 marks bad arguments, apart from the status 1 that main returns when the site or
// one of its APIs fails to start.
int usage() {
  std::fprintf(stderr,
               "usage: standin-site [--port N] [--maintenance MESSAGE] "
               "[--newer VERSION [--release FILE]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tivenza::fixtures::StandinSite::Options options;
  tivenza::fixtures::AccountApi::Options accounts;
  std::string release;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Accepts both "--name value" and "--name=value"; the separated form also advances i past the
    // value, so a flag given last with no value matches neither form and falls through to usage.
    auto take = [&](const std::string& name) {
      if (arg == name && i + 1 < argc) {
        value = argv[++i];
        return true;
      }
      // rfind at position 0 is a prefix test, so "--port=8080" yields the value "8080".
      if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    if (take("--maintenance")) {
      accounts.maintenance = value;
    } else if (take("--newer")) {
      // An empty version, as from "--newer=", is rejected instead of being stored.
      if (value.empty())
        return usage();
      accounts.latest = value;
    } else if (take("--release")) {
      if (value.empty())
        return usage();
      release = value;
    } else if (take("--port")) {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // The explicit empty check is needed because strtol on "" leaves end at the terminator. A
      // value such as "80x" stops end at 'x' and is rejected. Port 0 passes the range check.
      if (value.empty() || *end != '\0' || port < 0 || port > 65535)
        return usage();
      options.port = static_cast<int>(port);
    } else {
      return usage();
    }
  }

  // A release file is only served under the version given by --newer, so --release alone is an
  // error.
  if (!release.empty() && accounts.latest.empty())
    return usage();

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
  // Both APIs are installed onto the same running site, reached through the pointer held in the
  // start result.
  auto api = tivenza::fixtures::AccountApi::install(**site, accounts);
  if (!api) {
    std::fprintf(stderr, "standin-site: %s\n", api.error().c_str());
    return 1;
  }
  tivenza::fixtures::UpdateApi::Options updates;
  if (!release.empty()) {
    auto files = tivenza::fixtures::UpdateApi::release_from_files(release, accounts.latest);
    if (!files) {
      std::fprintf(stderr, "standin-site: %s\n", files.error().c_str());
      return 1;
    }
    updates.release = std::move(*files);
  }
  // The update API is installed even without --release, with default-constructed options.
  auto update_api = tivenza::fixtures::UpdateApi::install(**site, std::move(updates));
  if (!update_api) {
    std::fprintf(stderr, "standin-site: %s\n", update_api.error().c_str());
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
  if (!release.empty())
    std::printf("its installer:  %s\n", release.c_str());
  // Flushing makes the banner appear at once even when stdout is a pipe and so fully buffered.
  std::fflush(stdout);

  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives, then main returns 0 whichever signal it was.
  sigwait(&stop, &signal);
  return 0;
}
