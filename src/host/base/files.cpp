#include "host/base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace host {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

std::string describe(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// A file descriptor, closed once whatever the way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // False when closing reports an error; the descriptor is gone either way.
  bool close() {
    if (fd_ < 0)
      return true;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

// Removes the temporaries of `path` (its name, kTemporaryInfix and six characters). Called only
// while no write in the folder is under way.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
  std::error_code ec;
  std::filesystem::directory_iterator it(path.has_parent_path() ? path.parent_path() : ".", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
      ::unlink(it->path().c_str());
  }
}

Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes,
                                      bool make_private) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd)
    return unexpected(describe("cannot open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return unexpected(describe("cannot read", path));
  if (!S_ISREG(st.st_mode))
    return unexpected("not a regular file: " + path.string());
  if (make_private && (st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
    return unexpected(describe("cannot make private", path));
  const std::string too_long =
      "longer than " + std::to_string(max_bytes) + " bytes: " + path.string();
  if (static_cast<uintmax_t>(st.st_size) > max_bytes)
    return unexpected(too_long);
  // The file may grow while it is read: one byte past the bound tells.
  std::string content;
  char buffer[16384];
  for (;;) {
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - content.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return unexpected(describe("cannot read", path));
    }
    if (n == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > max_bytes)
      return unexpected(too_long);
  }
  return content;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes, false);
}

Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes, true);
}

Result<void> write_file_atomically(const std::filesystem::path& path,
                                   std::string_view content,
                                   unsigned mode) {
  // Every write holds a shared lock on the folder while its temporary exists; a write that gets
  // the lock alone first removes the temporaries that killed writes of this file left behind.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return unexpected(describe("cannot open", dir));
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0)
    remove_stale_temporaries(path);
  while (::flock(folder.get(), LOCK_SH) != 0) {
    if (errno != EINTR)
      return unexpected(describe("cannot lock", dir));
  }

  // A temporary name of its own, so that writes of the same file at the same time never share
  // one.
  std::string pattern = path.string() + std::string(kTemporaryInfix) + "XXXXXX";
  Fd file(::mkostemp(pattern.data(), O_CLOEXEC));
  const std::filesystem::path temp = pattern;
  if (!file)
    return unexpected(describe("cannot create", temp));
  auto fail = [&temp](const char* what, const std::filesystem::path& named) {
    std::string error = describe(what, named);
    ::unlink(temp.c_str());
    return unexpected(std::move(error));
  };
  ::fchmod(file.get(), mode);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(file.get(), p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail("cannot write", temp);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(file.get()) != 0 || !file.close())
    return fail("cannot write", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail("cannot replace", path);
  return {};
}

Result<void> make_private_folder(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  struct stat st;
  std::filesystem::path p = dir;
  for (; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
    if (errno != ENOENT)
      return unexpected(describe("cannot look at", p));
    missing.push_back(p);
    if (p == p.parent_path())
      break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return unexpected(describe("cannot create", *it));
  }
  // mkdir's mode passes through the umask; an existing folder keeps whatever it had. Only a
  // folder at the path itself is changed: a file there is left as it is, and a symbolic link is
  // not followed to a folder the program did not make.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOTDIR || errno == ELOOP)
      return unexpected("not a folder: " + dir.string());
    return unexpected(describe("cannot open", dir));
  }
  if (::fstat(folder.get(), &st) != 0)
    return unexpected(describe("cannot look at", dir));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
    return unexpected(describe("cannot make private", dir));
  return {};
}

}  // namespace host
