/*
 * Writes a release's installer into a fresh private folder under the temporary folder and starts
 * it, through the kWatcher shell script, as a grandchild in its own session that this process does
 * not wait for. launch checks the mode, has InstallerFolder write the file, then makes a pipe: the
 * read end goes to the watcher as descriptor kProgramEndFd, and the write end stays open in this
 * process. spawn_detached learns over a second, close-on-exec pipe whether the exec happened.
 * Until keep() is called, the folder object removes the folder on any failure; after it, the
 * watcher removes the folder.
 */
#include "host/posix/installer_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Handed to execve so that the grandchild gets this process's environment, TMPDIR included.
extern char** environ;

namespace host::posix {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// The descriptor on which the watcher reads the end of this process.
constexpr int kProgramEndFd = 3;

// Closes every descriptor above kProgramEndFd except `keep`. Async-signal-safe.
void close_other_descriptors(int keep) {
  // close_range is tried first; if it fails, descriptors are closed one by one up to the open-file
  // limit, capped at 65536, so that an unknown or huge limit never makes the loop run toward ~0U.
  auto close_from_to = [](unsigned first, unsigned last) {
    if (first > last)
      return;
    if (close_range(first, last, 0) == 0)
      return;
    const long max = sysconf(_SC_OPEN_MAX);
    const unsigned end = max > 0 && max < 65536 ? unsigned(max) : 65536;
    for (unsigned fd = first; fd <= last && fd < end; ++fd)
      close(int(fd));
  };
  // Two ranges that leave `keep` open: with keep 4 the first is 4..3 and does nothing, and the
  // second closes 5 upward. Descriptors 0 to kProgramEndFd are never touched.
  close_from_to(kProgramEndFd + 1, unsigned(keep) - 1);
  close_from_to(unsigned(keep) + 1, ~0U);
}

// Runs the installer, and what follows it: sh -c kWatcher sh INSTALLER VERSION VARIABLE PROGRAM
// ARGS... Descriptor 3 reaches its end when this process has ended.
constexpr const char* kWatcher = R"(run=$1 version=$2 variable=$3
shift 3
folder=${run%/*}
sh "$run" --target "$folder/unpacked" --passive -- "$@" 3<&-
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  while read -r _ <&3; do :; done
  env "$variable=$version	unpack	${folder%/*}" setsid -f "$@" </dev/null 3<&-
fi
exec 3<&-
rm -rf "$folder"
)";
// The script compares the status with a literal 3; this keeps that literal and the header's
// constant in step.
static_assert(kInstallerGaveBack == 3, "the watcher's script names it");

// In the grandchild after a failure: tells the parent why, and ends.
[[noreturn]] void report_and_exit(int pipe_fd, int error) {
  // The result of the write is not checked because the process ends next; the parent treats a
  // short read as an error it cannot explain.
  ssize_t ignored = write(pipe_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

class InstallerFolder {
 public:
  ~InstallerFolder() {
    if (keep_ || dir_.empty())
      return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The name must be one plain path component, so the file lands directly in the new folder.
  // Returns the file's path.
  Result<std::filesystem::path> write(const InstallRequest& request) {
    const std::string& name = request.file_name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return unexpected("invalid installer file name \"" + name + "\"");
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
      return unexpected("no temporary folder for the installer: " + ec.message());
    std::string pattern = (tmp / "update-XXXXXX").string();
    // mkdtemp fills in the X's inside pattern's own buffer, so pattern then names the folder. dir_
    // is set only after this succeeds, so the destructor removes only a folder that was made here.
    if (mkdtemp(pattern.data()) == nullptr)
      return unexpected("the installer's folder cannot be made in " + tmp.string() + ": " +
                        errno_text(errno));
    dir_ = pattern;
    // dir_ is already set here, so a failure below still removes the folder.
    if (chmod(dir_.c_str(), 0700) != 0)
      return unexpected("the installer's folder cannot be made private: " + errno_text(errno));

    std::filesystem::path file = dir_ / name;
    // O_EXCL and O_NOFOLLOW refuse an existing file or link, so the data always goes into a new
    // file.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0)
      return unexpected("the installer cannot be written: " + errno_text(errno));
    std::string_view rest = request.installer;
    int error = 0;
    while (!rest.empty() && error == 0) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno != EINTR)
        error = errno;
      else if (n > 0)
        rest.remove_prefix(size_t(n));
    }
    // Open's mode is reduced by the umask, so fchmod sets 0700 explicitly.
    if (error == 0 && fchmod(fd, 0700) != 0)
      error = errno;
    // A close error is reported only if nothing failed before it.
    if (close(fd) != 0 && error == 0)
      error = errno;
    if (error != 0)
      return unexpected("the installer cannot be written: " + errno_text(error));
    return file;
  }

  void keep() { keep_ = true; }

 private:
  std::filesystem::path dir_;
  bool keep_ = false;
};

// Starts argv in a new session, as a grandchild that init adopts, with `program_end` as its
// descriptor kProgramEndFd; the exec error otherwise.
Result<void> spawn_detached(const std::vector<std::string>& argv, int program_end) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0)
    return unexpected("cannot open /dev/null: " + errno_text(errno));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    close(null_fd);
    return unexpected("cannot make a pipe: " + errno_text(error));
  }

  pid_t child = fork();
  // The first child makes a new session, forks, and exits at once. The grandchild is then
  // reparented and is never a child of this process.
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    if (setsid() < 0)
      report_and_exit(report[1], errno);
    pid_t grandchild = fork();
    if (grandchild < 0)
      report_and_exit(report[1], errno);
    if (grandchild > 0)
      _exit(0);
    // dup2 clears close-on-exec on the new descriptor, so /dev/null stays open as standard input
    // across the exec.
    if (dup2(null_fd, STDIN_FILENO) < 0)
      report_and_exit(report[1], errno);
    // Both above kProgramEndFd first, so that neither is in the other's way.
    int report_fd = fcntl(report[1], F_DUPFD_CLOEXEC, kProgramEndFd + 1);
    if (report_fd < 0)
      report_and_exit(report[1], errno);
    int end_fd = fcntl(program_end, F_DUPFD_CLOEXEC, kProgramEndFd + 1);
    // The copy made on kProgramEndFd does not have close-on-exec, so only it survives the exec;
    // end_fd is closed below.
    if (end_fd < 0 || dup2(end_fd, kProgramEndFd) < 0)
      report_and_exit(report_fd, errno);
    // report_fd stays open until the exec succeeds; its close-on-exec flag then closes it, which
    // the parent sees as end of file.
    close_other_descriptors(report_fd);
    sigset_t none;
    sigemptyset(&none);
    // The grandchild would otherwise inherit the signal mask of the thread that forked it.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), environ);
    report_and_exit(report_fd, errno);
  }
  // errno is saved before the close calls below can change it.
  int fork_error = child < 0 ? errno : 0;
  close(report[1]);
  close(null_fd);
  if (child < 0) {
    close(report[0]);
    return unexpected("cannot start a process: " + errno_text(fork_error));
  }
  int status = 0;
  // Reaps the first child, which exits right after its fork, so the wait is short and no zombie is
  // left.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // End of file: the exec closed the pipe. Otherwise the errno of what failed.
  int error = 0;
  ssize_t n;
  // This blocks until the grandchild either execs (0 bytes read) or writes its errno (sizeof error
  // bytes read). Any other count gives the generic message.
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == ssize_t(sizeof error))
    return unexpected(errno_text(error));
  if (n != 0)
    return unexpected(std::string("the installer's start could not be followed"));
  return {};
}

}  // namespace

Result<void> ExecutableInstallerLauncher::launch(const InstallRequest& request) {
  // Checked before any folder is made, so a bad mode leaves nothing behind.
  if (request.install_mode != "passive")
    return unexpected("unknown install mode \"" + request.install_mode + "\"");
  InstallerFolder folder;
  auto file = folder.write(request);
  if (!file)
    return unexpected(std::move(file).error());

  // The write end stays open in this process alone until it ends.
  int program_end[2];
  if (pipe2(program_end, O_CLOEXEC) != 0)
    return unexpected("the installer cannot be started: cannot make a pipe: " + errno_text(errno));
  // "sh" becomes the script's $0. The script then gets the installer, the version and the variable
  // name as $1 to $3, and the program and its arguments as "$@".
  std::vector<std::string> argv = {"/bin/sh",         "-c",
                                   kWatcher,          "sh",
                                   file->string(),    request.version,
                                   refusal_variable_, request.program.string()};
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  auto started = spawn_detached(argv, program_end[0]);
  // The watcher now holds its own copy as descriptor 3.
  close(program_end[0]);
  if (!started) {
    // Closing the write end and letting the folder object go removes everything this call made.
    close(program_end[1]);
    return unexpected("the installer cannot be started: " + started.error());
  }
  // program_end[1] is not closed: the watcher's read on descriptor 3 reaches end of file only when
  // this process ends. Close-on-exec keeps it out of programs this process execs.
  folder.keep();
  return {};
}

std::shared_ptr<InstallerLauncher> installer_launcher(std::string refusal_variable) {
  return std::make_shared<ExecutableInstallerLauncher>(std::move(refusal_variable));
}

}  // namespace host::posix
