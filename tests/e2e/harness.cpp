#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <png.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <thread>

// Display::run copies the test process's own environment from here before overriding the display's
// variables.
extern char** environ;

namespace tivenza::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The default argument reads errno at the call, so call this before anything else can change it;
// launch passes a saved value for that reason.
std::string errno_text(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

// A new folder only this user can enter, under the temporary folder.
host::Result<std::filesystem::path> make_private_dir(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // temp_directory_path reports an error when it finds no usable folder; /tmp is then the
  // fallback.
  if (error)
    base = "/tmp";
  // mkdtemp replaces the six X's in this buffer and creates the folder with mode 0700, so the
  // edited pattern is the new path.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return host::unexpected(errno_text("cannot make a folder in " + base.string()));
  return std::filesystem::path(pattern);
}

host::Result<void> make_private_subdir(const std::filesystem::path& dir) {
  // mkdir creates no parents and fails if the folder already exists.
  if (::mkdir(dir.c_str(), 0700) != 0)
    return host::unexpected(errno_text("cannot make " + dir.string()));
  return {};
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string tail(const std::string& text, std::size_t size) {
  // Keeps the last `size` bytes behind a marker; for a 2500-byte log and size 2000 that is "…"
  // plus bytes 500 to 2499.
  return text.size() <= size ? text : "…" + text.substr(text.size() - size);
}

int open_log(const std::filesystem::path& file) {
  // O_TRUNC empties a log left by an earlier run; -1 on failure, which callers check before
  // closing.
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

std::string path_variable() {
  const char* path = std::getenv("PATH");
  // A fixed search path when PATH is unset or empty, so Xvfb, dbus-daemon and the tools can still
  // be found.
  return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// An authority file with one cookie for any display on this host (the wild family matches any
// address and any display number).
host::Result<void> write_xauthority(const std::filesystem::path& file) {
  unsigned char cookie[16];
  // A short read counts as failure: the cookie must be all 16 random bytes.
  if (::getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie))
    return host::unexpected(errno_text("getrandom"));
  std::string entry;
  auto put16 = [&](std::size_t v) {
    // Each 16-bit field is written high byte first; 18 becomes 0x00 then 0x12.
    entry += static_cast<char>((v >> 8) & 0xff);
    entry += static_cast<char>(v & 0xff);
  };
  auto put = [&](std::string_view bytes) {
    // Every field of the entry is a 16-bit length followed by that many bytes.
    put16(bytes.size());
    entry += bytes;
  };
  put16(0xffff);  // FamilyWild
  put("");        // address
  put("");        // display number
  put("MIT-MAGIC-COOKIE-1");
  // Xvfb gets -auth with this file, so only clients given the same file may connect.
  put(std::string_view(reinterpret_cast<const char*>(cookie), sizeof cookie));
  // O_EXCL makes this fail rather than reuse a file already at that path.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return host::unexpected(errno_text("cannot write " + file.string()));
  // A single write; anything short of the whole entry is treated as failure.
  bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  ::close(fd);
  if (!written)
    return host::unexpected("cannot write " + file.string());
  return {};
}

// Starts a helper that prints one line when ready on descriptor 3, and returns that line.
host::Result<std::string> start_helper(Child& child,
                                       std::vector<std::string> argv,
                                       Environment env,
                                       const std::filesystem::path& log) {
  // O_CLOEXEC on both ends; the write end reaches the helper only through pass_fds.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0)
    return host::unexpected(errno_text("pipe"));
  int log_fd = open_log(log);
  SpawnOptions options{.argv = std::move(argv),
                       .env = std::move(env),
                       .stdout_fd = log_fd,
                       .stderr_fd = log_fd,
                       .pass_fds = {ready[1]},
                       .kill_with_parent = true};
  auto spawned = Child::spawn(options);
  ::close(ready[1]);
  if (log_fd >= 0)
    ::close(log_fd);
  if (!spawned) {
    ::close(ready[0]);
    return host::unexpected(spawned.error());
  }
  child = std::move(*spawned);
  // An empty line or a read error both count as a failed start, reported with the end of the
  // helper's log.
  auto line = read_line(ready[0], kWaitTimeout);
  if (!line || line->empty())
    return host::unexpected(options.argv.front() + " did not start (" +
                            (line ? std::string("no output") : line.error()) +
                            "): " + tail(read_file(log), 2000));
  return line;
}

}  // namespace

// Each channel must be within `tolerance`; (100,100,100) and (103,98,100) match at tolerance 3 but
// not at 2.
bool Rgb::close_to(Rgb other, int tolerance) const {
  return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
         std::abs(b - other.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, Rgb c) {
  // The int casts print each channel as a number.
  return out << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

Rgb Image::at(int x, int y) const {
  // Rows are packed, three bytes per pixel: in a 10-pixel-wide image, (2, 1) starts at (1*10+2)*3
  // = 36; pixel() checks bounds, this does not.
  std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)) *
                  3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

host::Result<Image> load_png(const std::filesystem::path& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str()))
    return host::unexpected(png.string() + ": " + image.message);
  // Setting the format after the header read makes libpng convert any input to 8-bit RGB.
  image.format = PNG_FORMAT_RGB;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // PNG_IMAGE_SIZE depends on the format just set, so this must come after it.
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows are packed; the message is copied before png_image_free.
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return host::unexpected(png.string() + ": " + message);
  }
  return out;
}

host::Result<Rgb> pixel(const std::filesystem::path& png, int x, int y) {
  auto image = load_png(png);
  if (!image)
    return host::unexpected(image.error());
  if (x < 0 || y < 0 || x >= image->width || y >= image->height)
    return host::unexpected("(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside " +
                            png.string() + " (" + std::to_string(image->width) + "x" +
                            std::to_string(image->height) + ")");
  return image->at(x, y);
}

// Display

host::Result<Display> Display::start(Options options) {
  Display display;
  auto dir = make_private_dir("tivenza-display-");
  if (!dir)
    return host::unexpected(dir.error());
  display.dir_ = *dir;
  display.xauthority_ = display.dir_ / "Xauthority";
  if (auto r = write_xauthority(display.xauthority_); !r)
    return host::unexpected(r.error());

  // Xvfb's screen argument, such as "1280x800x24" for width 1280, height 800 and depth 24.
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                       std::to_string(options.depth);
  // No key repeat (-r): xdotool presses and releases a key in two requests, and on a busy machine
  // the server may go 660 ms (its repeat delay) without reading the release, then types the key
  // twice or more.
  auto number = start_helper(display.xvfb_,
                             {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                              "-noreset", "-r", "-auth", display.xauthority_.string()},
                             {{"PATH", path_variable()}, {"HOME", display.dir_.string()}},
                             display.dir_ / "xvfb.log");
  if (!number)
    return host::unexpected(number.error());
  char* end = nullptr;
  // The line must be a bare non-negative number; anything after the digits is rejected.
  long n = std::strtol(number->c_str(), &end, 10);
  if (*end != '\0' || n < 0)
    return host::unexpected("Xvfb gave no display number: " + *number);
  display.number_ = static_cast<int>(n);

  // name() already needs number_, so the bus starts only after Xvfb has given it; the bus socket
  // lives in the display's private folder.
  auto address = start_helper(display.dbus_,
                              {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                               "--address=unix:dir=" + display.dir_.string(), "--print-address=3"},
                              {{"PATH", path_variable()},
                               {"HOME", display.dir_.string()},
                               {"DISPLAY", display.name()},
                               {"XAUTHORITY", display.xauthority_.string()}},
                              display.dir_ / "dbus.log");
  if (!address)
    return host::unexpected(address.error());
  display.dbus_address_ = *address;
  // The window manager's environment includes the bus address, so it has to start after the bus.
  if (options.window_manager) {
    if (auto started = display.start_window_manager(); !started)
      return host::unexpected(started.error());
  }
  return display;
}

host::Result<void> Display::start_window_manager() {
  int log_fd = open_log(dir_ / "openbox.log");
  Environment env = environment();
  env["PATH"] = path_variable();
  env["HOME"] = dir_.string();
  SpawnOptions options{.argv = {"openbox", "--sm-disable"},
                       .env = std::move(env),
                       .stdout_fd = log_fd,
                       .stderr_fd = log_fd,
                       .kill_with_parent = true};
  auto spawned = Child::spawn(options);
  if (log_fd >= 0)
    ::close(log_fd);
  if (!spawned)
    return host::unexpected(spawned.error());
  window_manager_ = std::move(*spawned);
  // The manager is ready once it has announced itself on the root window.
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  // Polls every 50 ms until kWaitTimeout passes.
  while (std::chrono::steady_clock::now() < deadline) {
    auto check = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    // xprop prints a window id only once the root window carries the property.
    if (check && check->out.find("window id") != std::string::npos)
      return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return host::unexpected("the window manager did not start: " +
                          tail(read_file(dir_ / "openbox.log"), 2000));
}

// The new object has an empty dir_, so the stop() inside the assignment removes nothing.
Display::Display(Display&& other) noexcept {
  *this = std::move(other);
}

Display& Display::operator=(Display&& other) noexcept {
  if (this != &other) {
    // An overwritten display first gives up its own processes and folder, then takes the other's.
    stop();
    dir_ = std::exchange(other.dir_, {});
    xauthority_ = std::exchange(other.xauthority_, {});
    // -1 marks the moved-from display as having no number.
    number_ = std::exchange(other.number_, -1);
    dbus_address_ = std::exchange(other.dbus_address_, {});
    xvfb_ = std::move(other.xvfb_);
    dbus_ = std::move(other.dbus_);
    window_manager_ = std::move(other.window_manager_);
  }
  return *this;
}

Display::~Display() {
  stop();
}

void Display::stop() {
  // The window manager and the bus first: nothing should see the display go before them.
  window_manager_ = Child();
  dbus_ = Child();
  xvfb_ = Child();
  // dir_ is empty after a move or an earlier stop, so a second stop removes nothing.
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

Environment Display::environment() const {
  return {{"DISPLAY", name()},
          {"XAUTHORITY", xauthority_.string()},
          {"DBUS_SESSION_BUS_ADDRESS", dbus_address_}};
}

host::Result<CommandOutput> Display::run(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout) const {
  Environment env;
  // Entries without an '=' are skipped.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::size_t eq = entry.find('=');
    if (eq != std::string::npos)
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The display's variables override any the test process already had, so tools reach this display
  // and bus.
  for (auto& [name, value] : environment())
    env[name] = value;
  return run_command(argv, env, timeout);
}

host::Result<void> Display::screenshot(const std::filesystem::path& png) const {
  auto done = run({"import", "-display", name(), "-window", "root", png.string()});
  if (!done)
    return host::unexpected(done.error());
  if (done->status != 0)
    return host::unexpected("import failed (" + std::to_string(done->status) + "): " + done->err);
  return {};
}

host::Result<std::string> Display::xdotool(const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto done = run(argv, timeout);
  if (!done)
    return host::unexpected(done.error());
  if (done->status != 0)
    return host::unexpected("xdotool failed (" + std::to_string(done->status) + "): " + done->err);
  return done->out;
}

host::Result<std::string> Display::wait_for_window(const std::string& title,
                                                   std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // xdotool search exits non-zero when nothing matches, so a failed status only means try again
    // after 100 ms.
    auto found = run({"xdotool", "search", "--onlyvisible", "--name", title});
    if (!found)
      return host::unexpected(found.error());
    // When several windows match, the first listed id is returned.
    if (found->status == 0 && !found->out.empty())
      return found->out.substr(0, found->out.find('\n'));
    if (Clock::now() >= deadline)
      return host::unexpected("no window titled \"" + title + "\" appeared");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Folders

host::Result<std::shared_ptr<Folders>> Folders::create() {
  auto root = make_private_dir("tivenza-e2e-");
  if (!root)
    return host::unexpected(root.error());
  std::shared_ptr<Folders> folders(new Folders(*root));
  // Stops at the first folder that cannot be made; Folders' destructor then removes the root.
  for (const auto& dir : {folders->home(), folders->config(), folders->data(), folders->cache(),
                          folders->runtime(), folders->logs()}) {
    if (auto r = make_private_subdir(dir); !r)
      return host::unexpected(r.error());
  }
  return folders;
}

Folders::~Folders() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// Points the program's home and XDG folders into the private tree, away from the real user's.
Environment Folders::environment() const {
  return {{"HOME", home().string()},
          {"XDG_CONFIG_HOME", config().string()},
          {"XDG_DATA_HOME", data().string()},
          {"XDG_CACHE_HOME", cache().string()},
          {"XDG_RUNTIME_DIR", runtime().string()}};
}

// ProgramRun

host::Result<ProgramRun> ProgramRun::launch(const Display& display, Options options) {
  ProgramRun run;
  if (options.program.empty())
    options.program = program_path();
  if (options.program.empty())
    return host::unexpected(std::string("no program to run"));
  run.folders_ = options.folders;
  if (!run.folders_) {
    auto fresh = Folders::create();
    if (!fresh)
      return host::unexpected(fresh.error());
    run.folders_ = *fresh;
  }
  // Runs that share one Folders get their own logs, such as run-1.stdout then run-2.stdout.
  std::string log = "run-" + std::to_string(run.folders_->next_run_number());
  run.stdout_path_ = run.folders_->logs() / (log + ".stdout");
  run.stderr_path_ = run.folders_->logs() / (log + ".stderr");

  run.env_ = display.environment();
  // merge adds only keys not yet present, so on a shared name the display's value wins over the
  // folders', and both win over the fixed settings below.
  run.env_.merge(run.folders_->environment());
  // The connectivity probe goes to a closed loopback port: no run reaches past this machine.
  run.env_.merge(Environment{{"NO_AT_BRIDGE", "1"},
                             {"GDK_BACKEND", "x11"},
                             {"LANG", "C.UTF-8"},
                             {"PATH", path_variable()},
                             {"TIVENZA_PROBE_HOST", "127.0.0.1"},
                             {"TIVENZA_PROBE_PORT", "9"}});
  // The caller's variables are assigned, so they override all of the above.
  for (auto& [name, value] : options.env)
    run.env_[name] = value;

  int out = open_log(run.stdout_path_);
  int err = open_log(run.stderr_path_);
  if (out < 0 || err < 0) {
    // Saved before close can overwrite errno.
    int error = errno;
    for (int fd : {out, err})
      if (fd >= 0)
        ::close(fd);
    return host::unexpected(errno_text("cannot make the output files", error));
  }
  std::vector<std::string> argv = {options.program.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  SpawnOptions spawn{.argv = std::move(argv),
                     .env = run.env_,
                     .cwd = options.cwd.empty() ? run.folders_->home() : options.cwd,
                     .stdout_fd = out,
                     .stderr_fd = err,
                     .kill_with_parent = true};
  auto child = Child::spawn(spawn);
  ::close(out);
  ::close(err);
  if (!child)
    return host::unexpected(child.error());
  run.child_ = std::move(*child);
  return run;
}

ProgramRun::~ProgramRun() {
  // Only a moved-from run has no folders, and it owns no process.
  if (!folders_)
    return;  // moved from
  // The program is ended with five seconds of grace before its logs are read, so they are
  // complete.
  if (child_.started())
    child_.terminate(std::chrono::seconds(5));
  dump_logs_on_failure();
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  return child_.wait(timeout);
}

int ProgramRun::terminate(std::chrono::milliseconds grace) {
  return child_.terminate(grace);
}

std::string ProgramRun::stdout_text() const {
  return read_file(stdout_path_);
}

std::string ProgramRun::stderr_text() const {
  return read_file(stderr_path_);
}

void ProgramRun::dump_logs_on_failure() const {
  // Logs are printed only when the current test has already failed.
  if (!::testing::Test::HasFailure())
    return;
  for (const auto& [name, file] : {std::pair{"stdout", stdout_path_}, {"stderr", stderr_path_}}) {
    std::string text = read_file(file);
    if (text.empty())
      continue;
    // The text is non-empty here, so back() is valid; a missing final newline is added.
    std::cerr << "--- " << name << " of " << file.stem().string() << " (pid " << pid() << ") ---\n"
              << tail(text, 8000) << (text.back() == '\n' ? "" : "\n");
  }
}

// Fixtures

void E2ETest::SetUp() {
  auto display = Display::start(display_options());
  // A fatal assertion in SetUp ends SetUp and gtest then skips the test body.
  ASSERT_TRUE(display) << display.error();
  display_ = std::move(*display);
  auto site = fixtures::StandinSite::start();
  ASSERT_TRUE(site) << site.error();
  site_ = std::move(*site);
  auto files = make_private_dir("tivenza-test-");
  ASSERT_TRUE(files) << files.error();
  files_ = *files;
}

void E2ETest::TearDown() {
  // files_ is empty when SetUp stopped before creating it, leaving nothing to remove.
  if (files_.empty())
    return;
  std::error_code error;
  // If is_empty reports an error it returns false, so the folder is removed.
  if (HasFailure() && !std::filesystem::is_empty(files_, error)) {
    std::cerr << "the files of this test are kept in " << files_.string() << "\n";
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(files_, ignored);
}

bool wait_until(const std::function<bool()>& condition) {
  // Checks the condition at least once, then every 50 ms until kWaitTimeout.
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void sign_in_already(fixtures::StandinSite& site, const Folders& folders) {
  std::filesystem::path dir = folders.data() / "com.tivenza.desktop";
  std::filesystem::create_directories(dir);
  // A stored session in the program's data folder; the site then answers status with "ok", so the
  // program opens the site without the sign-in page.
  std::ofstream(dir / "session.json") << R"({"user_id":7,"sid":"0123abcd","username":"ana"})";
  site.on_post("/api/status.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"session":"ok"})", "application/json");
  });
}

host::Result<ProgramRun> E2ETest::launch_program(ProgramRun::Options options) {
  // try_emplace keeps a TIVENZA_SITE_URL that the caller set, such as a wire tap's address.
  options.env.try_emplace("TIVENZA_SITE_URL", site().url());
  return ProgramRun::launch(display(), std::move(options));
}

host::Result<ProgramRun> E2ETest::launch_signed_in(ProgramRun::Options options) {
  // Folders are made here because the session file has to be written where this run's
  // XDG_DATA_HOME will point.
  if (!options.folders) {
    auto folders = Folders::create();
    if (!folders)
      return host::unexpected(std::move(folders).error());
    options.folders = std::move(*folders);
  }
  sign_in_already(site(), *options.folders);
  return launch_program(std::move(options));
}

void ProgramTest::SetUp() {
  // Skipping before E2ETest::SetUp starts no display and no site.
  if (program_path().empty())
    GTEST_SKIP() << "no program to test: the build sets none in TIVENZA_PROGRAM_PATH";
  E2ETest::SetUp();
}

std::optional<std::string> file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // nullopt tells a file that could not be opened apart from an empty one.
  if (!in)
    return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned file_mode(const std::filesystem::path& file) {
  struct stat st {};
  // 07777 keeps the permission bits and the setuid, setgid and sticky bits, so a 0600 file reads
  // 0600; 0 when stat fails.
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace tivenza::e2e
