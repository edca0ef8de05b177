#include "host/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

std::string describe(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return unexpected(describe("cannot open", path));
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      std::string error = describe("cannot read", path);
      ::close(fd);
      return unexpected(std::move(error));
    }
    if (n == 0)
      break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> write_file_atomically(const std::filesystem::path& path,
                                   std::string_view content,
                                   unsigned mode) {
  // A temporary name of its own, so that writes of the same file at the same time never share
  // one.
  std::string pattern = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  const std::filesystem::path temp = pattern;
  if (fd < 0)
    return unexpected(describe("cannot create", temp));
  ::fchmod(fd, mode);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      std::string error = describe("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return unexpected(std::move(error));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string error = describe("cannot write", temp);
    ::unlink(temp.c_str());
    return unexpected(std::move(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = describe("cannot replace", path);
    ::unlink(temp.c_str());
    return unexpected(std::move(error));
  }
  return {};
}

}  // namespace host
