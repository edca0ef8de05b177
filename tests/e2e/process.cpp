/*
 * Starts programs by fork and execve with no shell, then waits for, stops and reads from them.
 * spawn resolves the program and builds an ExecPlan holding every string and pointer the child
 * needs before it forks. The child then rearranges its descriptors, resets signals and execs. A
 * close-on-exec pipe carries errno back when exec fails, so spawn returns an error instead of a
 * child that quietly exited 127. Child owns the pid: reap caches the decoded status, wait polls
 * reap, terminate escalates from SIGTERM to SIGKILL, and end (run on destruction and
 * move-assignment) also kills the process group; run_command and read_line poll against a single
 * deadline.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace tivenza::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The errno default is read when the call is made, so call this before anything else can change
// errno; spawn passes a saved fork_error because close may overwrite errno.
std::string errno_text(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

// Gives the exit code for a normal exit, minus the signal for a killed child (SIGKILL gives -9),
// and INT_MIN for any other status.
int decode_status(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return -WTERMSIG(status);
  return INT_MIN;
}

// Timeout for poll: 0 once the deadline has passed, so poll returns at once, and capped at INT_MAX
// so the cast to int cannot overflow.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Owns both ends of a pipe, so early returns close whatever is still open; both ends are
// close-on-exec and so do not leak into other children.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    for (int fd : {read, write})
      if (fd >= 0)
        ::close(fd);
  }
  static host::Result<void> open(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return host::unexpected(errno_text("pipe"));
    p.read = fds[0];
    p.write = fds[1];
    return {};
  }
  // The parent must drop its own write end, or reads never see end of file after the child's
  // copies close.
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// Everything the child needs, made before fork: after it only async-signal-safe calls are made.
struct ExecPlan {
  std::string path;
  // argv and envp point into these strings, so the strings must not change after the pointers are
  // taken; both pointer lists end with nullptr, as execve needs.
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  std::vector<int> sources;  // sources[i] becomes descriptor i
  bool kill_with_parent = false;
  // Compared with getppid in the child to notice a parent that died before the death signal was
  // armed.
  pid_t parent = 0;
  // Upper bound for the fallback loop that marks descriptors close-on-exec one at a time.
  int max_fd = 0;
};

// Tells the parent why exec did not happen.
[[noreturn]] void exec_failed(int error_fd) {
  // errno is saved first because write may change it; _exit skips atexit handlers and stdio
  // flushes of the parent's copied state.
  int error = errno;
  ssize_t ignored = ::write(error_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void exec_child(const ExecPlan& plan, int error_fd) {
  auto fail = [&error_fd] { exec_failed(error_fd); };
  ::setpgid(0, 0);
  // If the parent died between fork and prctl, the child has already been reparented and the death
  // signal would never come, so it exits instead.
  if (plan.kill_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      fail();
    if (::getppid() != plan.parent)
      ::_exit(127);
  }
  const int base = static_cast<int>(plan.sources.size());
  // Move everything above the target range first, so that no dup2 overwrites a source.
  error_fd = ::fcntl(error_fd, F_DUPFD_CLOEXEC, base);
  if (error_fd < 0)
    ::_exit(127);
  // spawn refuses more than 64 sources, so this array is always large enough. Example: with
  // sources {5, 0, 2}, a direct dup2(5, 0) would close 0 before it was copied to 1.
  int moved[64];
  for (int i = 0; i < base; ++i) {
    moved[i] = ::fcntl(plan.sources[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, base);
    if (moved[i] < 0)
      fail();
  }
  // dup2 clears close-on-exec on the target, so only descriptors 0 to base-1 survive exec; the
  // moved copies close.
  for (int i = 0; i < base; ++i)
    if (::dup2(moved[i], i) < 0)
      fail();
  // Nothing else crosses exec (the error pipe closes on it).
  if (::close_range(static_cast<unsigned>(base), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for when close_range fails: marks each descriptor up to max_fd instead.
    for (int fd = base; fd < plan.max_fd; ++fd)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // The signal mask survives exec and ignored signals stay ignored, so both are reset to give the
  // program a clean start.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &dfl, nullptr);
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0)
    fail();
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  // execve returns only on failure.
  exec_failed(error_fd);
}

}  // namespace

host::Result<std::filesystem::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return std::filesystem::path(name);
  const char* path = std::getenv("PATH");
  // Search path used when PATH is unset.
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  // Using <= visits a trailing empty entry, and empty entries mean the current directory:
  // "/usr/bin:" tries /usr/bin/name, then ./name.
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos)
      end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return host::unexpected(name + " is not installed (not found in PATH)");
}

host::Result<Child> Child::spawn(const SpawnOptions& options) {
  if (options.argv.empty())
    return host::unexpected(std::string("no program to run"));
  auto path = find_program(options.argv.front());
  if (!path)
    return host::unexpected(path.error());

  ExecPlan plan;
  plan.path = path->string();
  plan.argv_storage = options.argv;
  for (auto& arg : plan.argv_storage)
    plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  // This is the child's whole environment; nothing is inherited from the caller's.
  for (const auto& [name, value] : options.env)
    plan.env_storage.push_back(name + "=" + value);
  for (auto& entry : plan.env_storage)
    plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  plan.cwd = options.cwd.string();
  plan.kill_with_parent = options.kill_with_parent;
  plan.parent = ::getpid();
  plan.max_fd = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 65536));

  // Stands in for any standard stream given as -1; it is close-on-exec here, but the copies made
  // with dup2 survive exec.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0)
    return host::unexpected(errno_text("/dev/null"));
  auto pick = [&](int fd) { return fd >= 0 ? fd : null_fd; };
  plan.sources = {pick(options.stdin_fd), pick(options.stdout_fd), pick(options.stderr_fd)};
  plan.sources.insert(plan.sources.end(), options.pass_fds.begin(), options.pass_fds.end());
  if (plan.sources.size() > 64) {
    ::close(null_fd);
    return host::unexpected(std::string("too many descriptors to pass"));
  }

  Pipe error_pipe;
  if (auto r = Pipe::open(error_pipe); !r) {
    ::close(null_fd);
    return host::unexpected(r.error());
  }
  pid_t pid = ::fork();
  if (pid == 0)
    exec_child(plan, error_pipe.write);
  // Saved before close can change errno.
  int fork_error = errno;
  ::close(null_fd);
  if (pid < 0)
    return host::unexpected(errno_text("fork", fork_error));

  Child child;
  child.pid_ = pid;
  // Once exec succeeds, the child's write end closes, read returns 0, and spawn returns the
  // running child.
  error_pipe.close_write();
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(error_pipe.read, &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  // Bytes arrived, so exec failed and the child is about to _exit; a blocking reap collects it,
  // and pid_ = -1 keeps the destructor from signalling it.
  if (n > 0) {
    child.reap(true);
    child.pid_ = -1;
    return host::unexpected(errno_text("cannot run " + plan.path, exec_error));
  }
  return child;
}

// The source's pid becomes -1, so only one object ends the child.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::move(other.status_)) {}

// Ends this object's own child before taking the other's.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
  }
  return *this;
}

Child::~Child() {
  end();
}

void Child::end() {
  if (pid_ <= 0)
    return;
  // Runs after the reap inside terminate, so the negative pid still names the child's group even
  // though the leader has been collected.
  terminate(std::chrono::seconds(5));
  // Whatever it left behind in its process group goes too.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// Once a status is known, it is returned without calling waitpid again. A waitpid error other than
// EINTR records INT_MIN, so later calls stop waiting.
std::optional<int> Child::reap(bool block) {
  if (status_ || pid_ <= 0)
    return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0)
    return std::nullopt;
  status_ = r == pid_ ? decode_status(status) : INT_MIN;
  return status_;
}

// Sleeps 1, 2, 4, 8, 16, then 20 ms between reaps, and never more than 1 ms past the deadline.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (auto status = reap(false))
      return status;
    if (Clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        pause, std::chrono::milliseconds(remaining_ms(deadline) + 1)));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

int Child::terminate(std::chrono::milliseconds grace) {
  if (auto status = reap(false))
    return *status;
  ::kill(pid_, SIGTERM);
  if (auto status = wait(grace))
    return *status;
  ::kill(pid_, SIGKILL);
  // A blocking wait after SIGKILL returns a status.
  return *reap(true);
}

// stdin is /dev/null; stdout and stderr go to pipes drained together, so neither fills up and
// blocks the child.
host::Result<CommandOutput> run_command(const std::vector<std::string>& argv,
                                        const Environment& env,
                                        std::chrono::milliseconds timeout) {
  Pipe out, err;
  if (auto r = Pipe::open(out); !r)
    return host::unexpected(r.error());
  if (auto r = Pipe::open(err); !r)
    return host::unexpected(r.error());
  SpawnOptions options{.argv = argv, .env = env, .stdout_fd = out.write, .stderr_fd = err.write};
  auto child = Child::spawn(options);
  if (!child)
    return host::unexpected(child.error());
  // The child holds its own copies through dup2, so closing these lets end of file arrive when the
  // child exits.
  out.close_write();
  err.close_write();

  CommandOutput result;
  auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    // A result of 0 is a timeout; other errors are treated the same way.
    if (ready <= 0) {
      child->terminate(std::chrono::seconds(1));
      return host::unexpected(argv.front() + " did not finish in time");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // Uses whatever time is left; at 0 this is a single non-blocking reap.
  auto status = child->wait(std::chrono::milliseconds(remaining_ms(deadline)));
  if (!status) {
    child->terminate(std::chrono::seconds(1));
    return host::unexpected(argv.front() + " did not finish in time");
  }
  result.status = *status;
  return result;
}

// Reads one byte at a time. The newline is not kept, the default result covers end of file and
// read errors, and fd is closed on every path.
host::Result<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string line;
  host::Result<std::string> result = host::unexpected(std::string("end of file"));
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      result = host::unexpected(std::string("timed out"));
      break;
    }
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    if (c == '\n') {
      result = line;
      break;
    }
    line += c;
  }
  ::close(fd);
  return result;
}

}  // namespace tivenza::e2e
