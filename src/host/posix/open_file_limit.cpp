/*
 * Raises the soft open-file limit to the hard limit with getrlimit and setrlimit, returning the
 * soft limit now in force, or the failing call with its strerror text.
 */
#include "host/posix/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace host::posix {

Result<unsigned long long, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return unexpected(std::string("getrlimit: ") + std::strerror(errno));
  // Already equal: setrlimit is not called.
  if (limit.rlim_cur == limit.rlim_max)
    return static_cast<unsigned long long>(limit.rlim_cur);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return unexpected(std::string("setrlimit: ") + std::strerror(errno));
  return static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace host::posix
