// The Linux installer, as scripts/release makes it from the three test-key programs (this tree's
// version, and the next two signed with the test key): installed into a fresh prefix and home,
// updated by the program against the stand-in site, interrupted, refused, and removed.
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "host/app/autostart.h"
#include "tests/e2e/page_remote.h"
#include "tests/e2e/start_page.h"
#include "tests/e2e/tray_watcher.h"
#include "tests/fixtures/minisign_tool.h"
#include "tests/fixtures/update_api.h"

namespace tivenza::e2e {
namespace {

namespace fs = std::filesystem;

// Versions come from build-time macros: the tree's own release and the two that follow it. Each of
// the three later has a release file of its own under the releases folder.
const std::string kVersion = TIVENZA_RELEASE_VERSION;
const std::string kNextVersion = TIVENZA_NEXT_RELEASE_VERSION;
const std::string kAfterVersion = TIVENZA_AFTER_RELEASE_VERSION;

// Example: tree "next" with version V gives
// TIVENZA_RELEASES_DIR/next/tivenza-desktop-V-linux-x86_64.run. The tree folder keeps the three
// builds apart even if their file names were alike.
fs::path release_file(const std::string& tree, const std::string& version) {
  return fs::path(TIVENZA_RELEASES_DIR) / tree /
         ("tivenza-desktop-" + version + "-linux-x86_64.run");
}
const fs::path kRelease = release_file("current", kVersion);
const fs::path kNextRelease = release_file("next", kNextVersion);
const fs::path kAfterRelease = release_file("after", kAfterVersion);

// Every path under root, relative, folders with a trailing '/'.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> paths;
  // Errors go into ec and are not thrown. If root is missing, the iterator starts at its end and
  // the result is an empty set. The tests rely on this when they check that a prefix was never
  // created.
  std::error_code ec;
  // increment(ec) advances without throwing. fs::end(it) is the default end iterator. The iterator
  // does not descend into symbolic links to folders, so their contents are not listed.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it); it.increment(ec)) {
    std::string path = it->path().lexically_relative(root).string();
    // is_directory follows links, so a link to a folder is excluded here and listed without the
    // trailing '/', like any other link.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      path += '/';
    paths.insert(path);
  }
  return paths;
}

// The paths and contents (symbolic links: their targets) under root.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Builds on tree_of, so missing roots give an empty map and folder keys keep their '/'.
  for (const std::string& path : tree_of(root)) {
    const fs::path p = root / path;
    // Tested before the other cases because is_symlink does not follow the link. A link to a
    // folder or to a missing path is therefore recorded by its target and never read through.
    if (fs::is_symlink(p))
      files[path] = "-> " + fs::read_symlink(p).string();
    else if (!path.ends_with('/'))
      files[path] = file_text(p).value_or("(unreadable)");
    else
      files[path] = "";
  }
  return files;
}

// The arguments of the processes that run `program`, by process id.
std::map<pid_t, std::vector<std::string>> processes_of(const fs::path& program) {
  std::map<pid_t, std::vector<std::string>> found;
  std::error_code ec;
  // Scans every numbered entry of /proc. An error opening /proc yields an empty map, not an
  // exception.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Skips non-process entries such as "self" or "sys", which also keeps std::stoi below from
    // seeing a non-number.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The exe link names the running binary's file. With ec set, for example for another user's
    // process, the result is an empty path and the process is skipped.
    if (fs::read_symlink(entry.path() / "exe", ec) != program)
      continue;
    std::vector<std::string> args;
    // cmdline holds the arguments separated by NUL bytes. Splitting on '\0' gives argv[0] first,
    // which callers drop when they compare the arguments.
    std::istringstream cmdline(file_text(entry.path() / "cmdline").value_or(""));
    for (std::string arg; std::getline(cmdline, arg, '\0');)
      args.push_back(arg);
    found[std::stoi(name)] = args;
  }
  return found;
}

// A program started by an installer, not by the test: ended with the test.
struct DetachedProcess {
  pid_t pid = 0;
  // Runs when the owning variable leaves scope, so a block that only declares one ends that
  // process at the closing brace.
  ~DetachedProcess() {
    // pid 0 or a negative pid would make kill signal a process group or every process the test may
    // signal, so only a positive pid is signalled. A failed SIGTERM means the process is already
    // gone.
    if (pid <= 0 || kill(pid, SIGTERM) != 0)
      return;
    // kill with signal 0 only checks that the process exists. If it still exists when wait_until
    // gives up, SIGKILL ends it.
    if (!wait_until([this] { return kill(pid, 0) != 0; }))
      kill(pid, SIGKILL);
  }
};

// The arguments of a desktop entry's Exec, read back as GLib reads them.
std::vector<std::string> exec_of(const fs::path& entry) {
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  // A file that cannot be loaded, or has no Exec key, gives an empty vector, which then differs
  // from any expected argument list.
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr);
    gchar** args = nullptr;
    // g_shell_parse_argv splits and unquotes the way a shell does. Quoted paths with spaces or
    // special characters come back as single arguments, as a launcher would see them.
    if (exec && g_shell_parse_argv(exec, nullptr, &args, nullptr)) {
      for (gchar** arg = args; *arg; ++arg)
        argv.emplace_back(*arg);
      g_strfreev(args);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return argv;
}

// The path that the program of a desktop entry was started with when GLib launched the entry
// (gio launch), the program's file replaced by a script that notes it in the file `noted`;
// nothing when GLib refuses the entry.
std::optional<std::string> launched_by(const fs::path& entry,
                                       const fs::path& program,
                                       const fs::path& noted,
                                       Environment env) {
  // Replaces the installed program by a script. From here on, this prefix no longer holds a
  // working program, only the recorder.
  fs::remove(program);
  // $0 is the path the script was started as, not its resolved target. Writing to a .tmp name and
  // renaming makes the noted file appear only once complete, so the wait below never reads half a
  // line.
  std::ofstream(program)
      << "#!/bin/sh\nprintf %s \"$0\" >\"$NOTED.tmp\" && mv \"$NOTED.tmp\" \"$NOTED\"\n";
  fs::permissions(program, fs::perms::owner_all);
  // The variable reaches the script through gio's environment, so the script needs no path built
  // into it.
  env["NOTED"] = noted.string();
  auto launch = run_command({"gio", "launch", entry.string()}, env, kWaitTimeout);
  // A refused entry, a non-zero exit or a script that never ran all give nullopt. The file is
  // removed after reading, so the next call waits for a fresh one.
  if (!launch || launch->status != 0 || !wait_until([&] { return fs::exists(noted); }))
    return std::nullopt;
  auto started = file_text(noted);
  fs::remove(noted);
  return started;
}

// An installation's paths under a fresh prefix, after install and after upgrade, but for the
// engine folder's own (see installed_paths).
const std::set<std::string> kInstalledBase = {
    "bin/",
    "bin/tivenza-desktop",
    "lib/",
    "lib/tivenza-desktop/",
    "lib/tivenza-desktop/_up_/",
    "lib/tivenza-desktop/_up_/engine/",
    "lib/tivenza-desktop/_up_/engine/vlc/",
    "lib/tivenza-desktop/installation",
    "lib/tivenza-desktop/made-folders",
    "lib/tivenza-desktop/tivenza-desktop",
    "share/",
    "share/applications/",
    "share/applications/com.tivenza.desktop.desktop",
    "share/applications/mimeinfo.cache",
    "share/icons/",
    "share/icons/hicolor/",
    "share/icons/hicolor/128x128/",
    "share/icons/hicolor/128x128/apps/",
    "share/icons/hicolor/128x128/apps/com.tivenza.desktop.png",
    "share/icons/hicolor/256x256/",
    "share/icons/hicolor/256x256/apps/",
    "share/icons/hicolor/256x256/apps/com.tivenza.desktop.png",
    "share/icons/hicolor/32x32/",
    "share/icons/hicolor/32x32/apps/",
    "share/icons/hicolor/32x32/apps/com.tivenza.desktop.png",
};

// The installation's paths: the engine folder holds what the build's holds (both made by
// packaging/linux/engine-folder from the system's libVLC).
std::set<std::string> installed_paths() {
  // Starts from the fixed list and adds the engine files actually found beside the test's own
  // program. Example: a file libvlc.so.5 there becomes
  // lib/tivenza-desktop/_up_/engine/vlc/libvlc.so.5.
  std::set<std::string> paths = kInstalledBase;
  for (const std::string& path : tree_of(program_path().parent_path() / "_up_/engine/vlc"))
    paths.insert("lib/tivenza-desktop/_up_/engine/vlc/" + path);
  return paths;
}
// Computed once at static initialisation, so every test compares against the same expected tree.
const std::set<std::string> kInstalled = installed_paths();

// What an uninstall leaves of a fresh prefix: the desktop's own cache.
const std::set<std::string> kUninstalled = {"share/", "share/applications/",
                                            "share/applications/mimeinfo.cache"};

// A fresh home and prefix that the installers run in.
struct InstallPlace {
  // The prefix is only named here, not created, so tests can check that refused installers never
  // create it. The tmp folder is created so it can serve as TMPDIR.
  static host::Result<InstallPlace> create() {
    auto folders = Folders::create();
    if (!folders)
      return host::unexpected(std::move(folders).error());
    InstallPlace place{std::move(*folders)};
    place.prefix = place.folders->root() / "prefix";
    place.tmp = place.folders->root() / "tmp";
    fs::create_directories(place.tmp);
    return place;
  }

  // Starts from the folders' own environment, so HOME and the XDG folders point into the test's
  // tree.
  Environment environment() const {
    Environment env = folders->environment();
    // PATH is taken from the test's process so sh, gio and the installer's tools resolve, with a
    // fixed fallback when it is unset.
    env["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // TMPDIR under the place lets tests assert that the installer leaves no unpacked folder
    // behind, by checking that tmp is empty.
    env["TMPDIR"] = tmp.string();
    return env;
  }

  // sh FILE args..., to its end.
  CommandOutput install(const fs::path& release, std::vector<std::string> args) const {
    // Prepends the shell and the release file, so args holds only the installer's own options.
    args.insert(args.begin(), {"sh", release.string()});
    auto out = run_command(args, environment(), kWaitTimeout);
    // A command that cannot be run counts as a non-fatal failure. Status -1 is returned in its
    // place, so the caller's status check fails too instead of reading an empty value.
    EXPECT_TRUE(out) << out.error();
    return out.value_or(CommandOutput{.status = -1});
  }

  fs::path program() const { return program_in(prefix); }
  // Static so it can be applied to prefixes other than the place's own, such as the "elsewhere"
  // install or the special-name prefixes.
  static fs::path program_in(const fs::path& prefix) {
    return prefix / "lib" / "tivenza-desktop" / "tivenza-desktop";
  }
  // Under the config folder, not the prefix: an uninstall has to reach out of the prefix to remove
  // it.
  fs::path autostart_entry() const {
    return folders->config() / "autostart" / "com.tivenza.desktop.desktop";
  }
  fs::path log() const {
    return folders->home() / ".local" / "state" / "com.tivenza.desktop" / "installer.log";
  }
  std::string log_text() const { return file_text(log()).value_or("(no log)"); }
  // The installation file holds "com.tivenza.desktop VERSION\n". A missing file gives "", which is
  // what the tests expect after an uninstall.
  std::string installed_version() const {
    return file_text(prefix / "lib" / "tivenza-desktop" / "installation").value_or("");
  }

  // Shared so that a ProgramRun launched with these folders and the place can both hold them.
  std::shared_ptr<Folders> folders;
  fs::path prefix;
  fs::path tmp;
};

class InstallerFiles : public ::testing::Test {
 protected:
  // Every test gets a fresh home, prefix and tmp, so installs from earlier tests cannot affect
  // later trees.
  void SetUp() override {
    auto place = InstallPlace::create();
    ASSERT_TRUE(place) << place.error();
    place_.emplace(std::move(*place));
  }
  // Only valid after SetUp succeeded; the ASSERT above ends the test before any use otherwise.
  InstallPlace& place() { return *place_; }

 private:
  std::optional<InstallPlace> place_;
};

TEST_F(InstallerFiles, InstallUpgradeAndUninstallLeaveExactlyTheirFiles) {
  // The user's own data under the prefix, and a folder of theirs that the installation uses too:
  // nothing touches either.
  const fs::path data = place().prefix / "share" / "com.tivenza.desktop" / "session.json";
  // A file under the prefix's share folder that the installer does not own. The final check
  // expects it to still hold "{}".
  fs::create_directories(data.parent_path());
  std::ofstream(data) << "{}";
  // Pre-creating bin/ makes it the user's folder: the uninstall step expects "bin/" to remain.
  fs::create_directories(place().prefix / "bin");
  // The expected tree for the install steps is the installation plus the user's data folder and
  // file.
  std::set<std::string> installed = kInstalled;
  installed.insert({"share/com.tivenza.desktop/", "share/com.tivenza.desktop/session.json"});

  // What the terminal shows: the installer's line alone. The prefix is outside the desktop's data
  // folders, so the menu is not named.
  const std::string prefix = place().prefix.string();
  // No "from the menu" wording, since the prefix's share folder is not one the desktop reads.
  const std::string start = " (start it with " + prefix + "/bin/tivenza-desktop)\n";
  auto installed_line = [&](const std::string& version) {
    return "tivenza-desktop: Tivenza Desktop " + version + " is installed in " + prefix;
  };
  // Each step runs on the tree the previous one left, so the order matters. The install again and
  // downgrade steps start from a prior version in place.
  const struct {
    const char* step;
    fs::path release;
    std::vector<std::string> args;
    std::set<std::string> paths;
    std::string version;
    std::string said;
  } steps[] = {
      {"install",
       kRelease,
       {"--prefix", prefix},
       installed,
       kVersion,
       installed_line(kVersion) + start},
      {"upgrade",
       kNextRelease,
       {"--prefix", prefix},
       installed,
       kNextVersion,
       installed_line(kNextVersion) + start},
      {"install again",
       kNextRelease,
       {"--prefix", prefix},
       installed,
       kNextVersion,
       installed_line(kNextVersion) + start},
      {"downgrade",
       kRelease,
       {"--prefix", prefix},
       installed,
       kVersion,
       installed_line(kVersion) + " in place of the newer " + kNextVersion + start},
      {"uninstall",
       kNextRelease,
       {"--uninstall", "--prefix", prefix},
       {"bin/", "share/", "share/applications/", "share/applications/mimeinfo.cache",
        "share/com.tivenza.desktop/", "share/com.tivenza.desktop/session.json"},
       "",
       "tivenza-desktop: removed from " + prefix + " (your settings and session are kept)\n"},
  };
  // SCOPED_TRACE names the step in each failure message, as each step checks the same things.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    CommandOutput out = place().install(step.release, step.args);
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(out.out + out.err, step.said);
    EXPECT_EQ(tree_of(place().prefix), step.paths);
    // After the uninstall, the installation file is gone and file_text's empty fallback matches
    // "".
    EXPECT_EQ(place().installed_version(),
              step.version.empty() ? "" : "com.tivenza.desktop " + step.version + "\n");
    // An uninstall leaves no command, entry or icons, so the checks below apply only to installing
    // steps.
    if (step.version.empty())
      continue;
    // The command is a relative link, so it resolves from bin/ to lib/ within whatever prefix
    // holds it.
    EXPECT_EQ(fs::read_symlink(place().prefix / "bin" / "tivenza-desktop"),
              "../lib/tivenza-desktop/tivenza-desktop");
    const fs::path entry =
        place().prefix / "share" / "applications" / "com.tivenza.desktop.desktop";
    // Run under the place's environment so the validator sees the same PATH as the installer.
    auto valid =
        run_command({"desktop-file-validate", entry.string()}, place().environment(), kWaitTimeout);
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(valid->status, 0) << valid->out << valid->err;
    // Empty output as well as status 0: warnings are printed even when the status is 0, and this
    // check also rejects them.
    EXPECT_EQ(valid->out + valid->err, "");
    const std::string text = file_text(entry).value_or("");
    // The Exec line must quote the absolute command path, found between newlines so it is a whole
    // line.
    EXPECT_NE(
        text.find("\nExec=\"" + (place().prefix / "bin" / "tivenza-desktop").string() + "\"\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\nStartupWMClass=Tivenza-desktop\n"), std::string::npos) << text;
  }
  // Checked after every step has run, so no install, downgrade or uninstall may have touched the
  // user's file.
  EXPECT_EQ(file_text(data), "{}");
  EXPECT_TRUE(fs::is_empty(place().tmp)) << "the installer's unpacked folder is left";
}

TEST_F(InstallerFiles, RefusesWhatIsNotItsOwnAndChangesNothing) {
  // A working installation first, so each refusal below can be checked against an unchanged
  // snapshot.
  ASSERT_EQ(place().install(kRelease, {"--prefix", place().prefix.string()}).status, 0);
  const auto before = snapshot(place().prefix);

  // A prefix that is a file; an update of a program that is not an installation of ours.
  const fs::path file = place().folders->root() / "a-file";
  std::ofstream(file) << "x";
  // Installing into a prefix that is a regular file must fail without writing into or over that
  // file.
  CommandOutput out = place().install(kNextRelease, {"--prefix", file.string()});
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.err.find("cannot create the prefix"), std::string::npos) << out.err;
  EXPECT_EQ(file_text(file), "x");

  // Update mode, "--passive" then "--" and a program with its arguments, aimed at a program that
  // has no installation file beside it.
  out = place().install(kNextRelease, {"--passive", "--", "/bin/true", "un"});
  EXPECT_NE(out.status, 0);
  // The refusal is read from the installer's log, because in this mode it prints nothing. The log
  // names the target as /usr/bin/true, not as given.
  EXPECT_NE(file_text(place().log()).value_or("").find("/usr/bin/true is not an installation"),
            std::string::npos)
      << place().log_text();

  // Neither refusal may change the existing installation in place.place's prefix.
  EXPECT_EQ(snapshot(place().prefix), before);
  EXPECT_EQ(out.out + out.err, "") << "the update writes to its log only";

  // Arguments and settings that it cannot work with: it says which, and changes nothing.
  Environment no_home = place().environment();
  // Without HOME the installer cannot find the folders it writes to and must stop before touching
  // anything.
  no_home.erase("HOME");
  // The status separates usage errors (2) from other refusals (1). Only the start of standard
  // error is compared, as the usage text follows.
  const struct {
    const char* name;
    std::vector<std::string> args;
    Environment env;
    int status;
    std::string said;  // how the standard error starts
  } refusals[] = {
      {"an unknown option",
       {"--prefx", "x"},
       place().environment(),
       2,
       "tivenza-desktop: unknown option \"--prefx\"\nTivenza Desktop " + kVersion + " for Linux"},
      {"no HOME",
       {},
       no_home,
       1,
       "tivenza-desktop: HOME is not set: the installer needs your home folder; nothing was "
       "changed\n"},
      {"no HOME, a prefix given",
       {"--prefix", place().prefix.string()},
       no_home,
       1,
       "tivenza-desktop: HOME is not set"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Built by hand rather than through install() so each case can supply its own environment.
    std::vector<std::string> argv = {"sh", kRelease.string()};
    argv.insert(argv.end(), refusal.args.begin(), refusal.args.end());
    auto refused = run_command(argv, refusal.env, kWaitTimeout);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, refusal.status);
    EXPECT_TRUE(refused->err.starts_with(refusal.said)) << refused->err;
    // Rechecked after each refusal, so a case that did change something is named in the trace.
    EXPECT_EQ(snapshot(place().prefix), before);
  }
  // With HOME empty the default prefix would be "" + "/.local", so this checks that no install
  // happened at the filesystem root.
  EXPECT_FALSE(fs::exists("/.local/lib/tivenza-desktop"));
}

TEST_F(InstallerFiles, HelpGivesTheInstallersOwnUsageFirst) {
  // --help exits 0, and with no prefix given it must not install anything.
  CommandOutput out = place().install(kRelease, {"--help"});
  EXPECT_EQ(out.status, 0);
  const std::string text = out.out + out.err;
  EXPECT_TRUE(text.starts_with("Tivenza Desktop " + kVersion + " for Linux")) << text;
  // The installer's own options come in this order: --prefix, then --uninstall, then --noexec. A
  // text that printed other usage first would fail the starts_with check above.
  const std::size_t prefix = text.find("--prefix DIR");
  ASSERT_NE(prefix, std::string::npos) << text;
  EXPECT_LT(prefix, text.find("--uninstall"));
  EXPECT_LT(text.find("--uninstall"), text.find("--noexec"));
  // The place's prefix was never created, so the help run left nothing behind.
  EXPECT_TRUE(tree_of(place().prefix).empty());
}

TEST_F(InstallerFiles, PrefixNamesAreWrittenAsTheEntryFormatWantsAndUninstallTakesTheAutostart) {
  // Names with characters that desktop entries, shells or Exec field codes treat specially. Each
  // must survive into the entry and come back unchanged.
  for (const char* name : {"a&b", "a|b", "a\\b", "a b", "$a\"b`c", "a%b"}) {
    SCOPED_TRACE(name);
    // The special name is a parent folder, so the whole prefix path, and with it Exec, contains
    // it.
    const fs::path prefix = place().folders->root() / name / "prefix";
    CommandOutput out = place().install(kRelease, {"--prefix", prefix.string()});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(tree_of(prefix), kInstalled);
    const fs::path entry = prefix / "share" / "applications" / "com.tivenza.desktop.desktop";
    auto valid =
        run_command({"desktop-file-validate", entry.string()}, place().environment(), kWaitTimeout);
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(valid->out + valid->err, "");
    // GLib must launch the entry with exactly the bin command path. Example: for "a b" it must not
    // be split at the space. This replaces the program with the recording script, which the
    // uninstall below still removes.
    EXPECT_EQ(launched_by(entry, InstallPlace::program_in(prefix),
                          place().folders->root() / "started", place().environment()),
              (prefix / "bin" / "tivenza-desktop").string());

    // What an install killed while it wrote leaves; start with the session switched on in the
    // tray of this installation's program.
    std::ofstream(prefix / "share/icons/hicolor/32x32/apps/com.tivenza.desktop.png.new") << "x";
    fs::create_directories(place().autostart_entry().parent_path());
    // An autostart entry naming this prefix's program counts as the installation's own, so its
    // uninstall takes it.
    std::ofstream(place().autostart_entry())
        << host::autostart_desktop_entry("Tivenza", InstallPlace::program_in(prefix));
    out = place().install(kRelease, {"--uninstall", "--prefix", prefix.string()});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_FALSE(fs::exists(place().autostart_entry()));
    // After removing the tree, only the desktop's mimeinfo.cache and its folders remain.
    EXPECT_EQ(tree_of(prefix), kUninstalled);
  }

  // An autostart entry that starts another program stays.
  ASSERT_EQ(place().install(kRelease, {"--prefix", place().prefix.string()}).status, 0);
  // An entry naming a program outside the prefix belongs to another installation and must stay
  // byte for byte.
  const std::string other = host::autostart_desktop_entry("Tivenza", "/opt/tivenza-desktop");
  std::ofstream(place().autostart_entry()) << other;
  ASSERT_EQ(place().install(kRelease, {"--uninstall", "--prefix", place().prefix.string()}).status,
            0);
  EXPECT_EQ(file_text(place().autostart_entry()), other);
}

TEST_F(InstallerFiles, AnUpgradeThatCannotReplaceItsMenuEntrySaysThatTheNewVersionIsInPlace) {
  ASSERT_EQ(place().install(kRelease, {"--prefix", place().prefix.string()}).status, 0);
  // A folder where the entry was: the new entry is written beside it, but cannot take its place.
  const fs::path entry = place().prefix / "share" / "applications" / "com.tivenza.desktop.desktop";
  // The entry is removed and a non-empty folder made in its place, so renaming the new entry over
  // it fails.
  fs::remove(entry);
  fs::create_directories(entry / "in-the-way");

  CommandOutput out = place().install(kNextRelease, {"--prefix", place().prefix.string()});
  // Status 1 with the version named: the program itself was updated even though the desktop files
  // failed.
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find("tivenza-desktop: Tivenza Desktop " + kNextVersion + " is in place in " +
                         place().prefix.string() +
                         ", but its command, menu entry or icons could not all be written\n"),
            std::string::npos)
      << out.err;
  EXPECT_EQ(place().installed_version(), "com.tivenza.desktop " + kNextVersion + "\n");
  // Neither staging files (".new") nor staging folders ("-new/") may be left, even on this partial
  // failure.
  for (const std::string& path : tree_of(place().prefix))
    EXPECT_FALSE(path.ends_with(".new") || path.ends_with("-new/")) << path;
}

TEST_F(InstallerFiles, TwoInstallsStartedTogetherEndInOneInstallation) {
  std::vector<Child> installs;
  // Both installers are spawned before either is waited for, so their runs overlap.
  for (int i = 0; i < 2; ++i) {
    auto install =
        Child::spawn({.argv = {"sh", kRelease.string(), "--prefix", place().prefix.string()},
                      .env = place().environment()});
    ASSERT_TRUE(install) << install.error();
    installs.push_back(std::move(*install));
  }
  for (Child& install : installs) {
    auto status = install.wait(kWaitTimeout);
    ASSERT_TRUE(status) << "an install did not end";
    EXPECT_EQ(*status, 0);
  }
  // The result is one normal installation: same tree, current version, and an empty tmp.
  EXPECT_EQ(tree_of(place().prefix), kInstalled);
  EXPECT_EQ(place().installed_version(), "com.tivenza.desktop " + kVersion + "\n");
  EXPECT_TRUE(fs::is_empty(place().tmp)) << "an unpacked folder is left";
}

TEST_F(InstallerFiles, AFullDiskLeavesNothingHalfInstalled) {
  const Environment env = place().environment();
  // Probes whether an unprivileged user and mount namespace can be made. The test skips instead of
  // failing where they cannot.
  auto unshare = run_command({"unshare", "-rm", "true"}, env, kWaitTimeout);
  if (!unshare || unshare->status != 0)
    GTEST_SKIP() << "no user namespaces here to mount a small file system in";
  // The program's size in pages with the engine's libraries beside it, from an install
  // elsewhere.
  const fs::path elsewhere = place().folders->root() / "elsewhere";
  // A normal install elsewhere gives the real file sizes that the small file systems below are
  // sized from.
  ASSERT_EQ(place().install(kRelease, {"--prefix", elsewhere.string()}).status, 0);
  const fs::path engine = elsewhere / "lib/tivenza-desktop/_up_/engine/vlc";
  uintmax_t program = 0;
  // Each file is rounded up to whole 4096-byte pages. Example: 10000 bytes counts as (10000 +
  // 4095) / 4096 * 4096 = 12288.
  for (const fs::path& file :
       {InstallPlace::program_in(elsewhere), engine / "libvlc.so.5", engine / "libvlccore.so.9"})
    program += (fs::file_size(file) + 4095) / 4096 * 4096;
  const std::set<std::string> nothing;

  // Each case in a mount namespace of its own, with a file system of the given size as the
  // prefix: its releases installed one after the other, what each left copied out to out/N.
  const char* script = R"(size=$1 prefix=$2 out=$3
shift 3
mount -t tmpfs -o size="$size" tmpfs "$prefix" || exit 99
n=0
for release in "$@"; do
  n=$((n + 1))
  sh "$release" --quiet --prefix "$prefix" >/dev/null 2>"$out/$n.err"
  echo $? >"$out/$n.status"
  mkdir "$out/$n" && cp -a "$prefix/." "$out/$n/" || exit 98
done)";
  // Every case must end with this exact line, which names the prefix as given.
  const std::string refused = "tivenza-desktop: cannot write the new version into " +
                              place().prefix.string() +
                              " (is the disk full?); nothing was changed\n";
  const struct {
    const char* name;
    uintmax_t size;
    std::vector<fs::path> releases;
  } cases[] = {
      {"no room for the program", program / 2, {kRelease}},
      {"no room for the icons", program + 8192, {kRelease}},
      {"no room for the upgrade", program + 131072, {kRelease, kNextRelease}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = place().folders->root() / "out" / c.name;
    fs::create_directories(out);
    // The mount point must exist outside the namespace, but the tmpfs on it lives only inside.
    fs::create_directories(place().prefix);
    // unshare -rm gives a user namespace with root mapped and a private mount namespace, so mount
    // works without privileges. "sh" fills $0, and size, prefix and out become $1 to $3.
    std::vector<std::string> argv = {"unshare",
                                     "-rm",
                                     "sh",
                                     "-c",
                                     script,
                                     "sh",
                                     std::to_string(c.size),
                                     place().prefix.string(),
                                     out.string()};
    for (const fs::path& release : c.releases)
      argv.push_back(release.string());
    auto ran = run_command(argv, env, kWaitTimeout);
    ASSERT_TRUE(ran) << ran.error();
    // A zero status means the script reached its end: no 99 or 98 from the mount or copies.
    ASSERT_EQ(ran->status, 0) << ran->err;
    // Only the last installer in each case is expected to hit the full disk.
    const std::string last = std::to_string(c.releases.size());
    EXPECT_EQ(file_text(out / (last + ".status")), "1\n");
    EXPECT_EQ(file_text(out / (last + ".err")), refused);
    if (c.releases.size() == 1) {
      // With a single install, nothing must remain on the small file system, not even the staging
      // files.
      EXPECT_EQ(tree_of(out / "1"), nothing);
    } else {
      EXPECT_EQ(file_text(out / "1.status"), "0\n");
      // An upgrade that does not fit must leave the first installation exactly as it was.
      EXPECT_EQ(snapshot(out / "2"), snapshot(out / "1"));
    }
  }
  // The tmpfs existed only in the namespaces, so the host's prefix folder is still empty.
  EXPECT_TRUE(tree_of(place().prefix).empty());
}

TEST_F(InstallerFiles, InstallsFromATemporaryFolderMountedNoexec) {
  const Environment env = place().environment();
  auto unshare = run_command({"unshare", "-rm", "true"}, env, kWaitTimeout);
  if (!unshare || unshare->status != 0)
    GTEST_SKIP() << "no user namespaces here to mount a file system in";
  // TMPDIR is remounted noexec inside the namespace, so nothing the installer unpacks there can be
  // executed directly, yet the install must succeed.
  auto out = run_command({"unshare", "-rm", "sh", "-c",
                          "mount -t tmpfs -o noexec tmpfs \"$TMPDIR\" || exit 99\n"
                          "sh \"$1\" --prefix \"$2\"",
                          "sh", kRelease.string(), place().prefix.string()},
                         env, kWaitTimeout);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->status, 0) << out->out << out->err;
  EXPECT_EQ(tree_of(place().prefix), kInstalled);
}

TEST_F(InstallerFiles, ASystemThatLacksALibraryGetsTheLineThatInstallsItAndNothingElse) {
  // An ldd that finds every library but libsodium's.
  const fs::path bin = place().folders->root() / "bin";
  fs::create_directories(bin);
  // Reports one library found and one not found, the only input that decides which package line is
  // printed.
  std::ofstream(bin / "ldd") << "#!/bin/sh\n"
                                "echo '\tlibgtk-3.so.0 => /usr/lib/libgtk-3.so.0 (0x1)'\n"
                                "echo '\tlibsodium.so.23 => not found'\n";
  fs::permissions(bin / "ldd", fs::perms::owner_all);
  Environment env = place().environment();
  env["PATH"] = bin.string() + ":" + env["PATH"];
  auto out = run_command({"sh", kRelease.string(), "--prefix", place().prefix.string()}, env,
                         kWaitTimeout);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->status, 0);
  // The message must carry the package install line, indented on a line of its own.
  EXPECT_NE(out->err.find("\n    sudo apt-get install libsodium23\n"), std::string::npos)
      << out->err;
  // A missing library stops the install before the prefix is created.
  EXPECT_TRUE(tree_of(place().prefix).empty());
}

TEST_F(InstallerFiles, InstallsWhereTheUserMeansAndTheDesktopLooks) {
  // Each release started from a downloads folder, as a user does.
  const fs::path root = place().folders->root();
  const fs::path downloads = root / "downloads";
  fs::create_directories(downloads);
  // The default prefix is ~/.local, but its entry and icons go to XDG_DATA_HOME, not
  // ~/.local/share.
  const fs::path home_prefix = place().folders->home() / ".local";
  const struct {
    const char* name;
    std::vector<std::string> args;
    fs::path prefix;
    fs::path share;     // where the entry and the icons go
    std::string start;  // how the message says to start it
  } cases[] = {
      {"the default prefix: the entry in XDG_DATA_HOME",
       {},
       home_prefix,
       place().folders->data(),
       "from the menu or with "},
      {"a relative prefix",
       {"--prefix", "apps"},
       downloads / "apps",
       downloads / "apps" / "share",
       "with "},
      {"a relative prefix above",
       {"--prefix", "../apps"},
       root / "apps",
       root / "apps" / "share",
       "with "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "$0" is the downloads folder to change into. exec sh "$@" then runs the release with the
    // case's arguments, so a relative prefix resolves against downloads.
    auto run_in_downloads = [&](const fs::path& release, std::vector<std::string> args) {
      args.insert(args.begin(), {"sh", "-c", "cd \"$0\" && exec sh \"$@\"", downloads.string(),
                                 release.string()});
      auto out = run_command(args, place().environment(), kWaitTimeout);
      EXPECT_TRUE(out) << out.error();
      return out.value_or(CommandOutput{.status = -1});
    };
    const fs::path entry = c.share / "applications" / "com.tivenza.desktop.desktop";
    const fs::path icon = c.share / "icons/hicolor/256x256/apps/com.tivenza.desktop.png";
    CommandOutput out = run_in_downloads(kRelease, c.args);
    ASSERT_EQ(out.status, 0) << out.err;
    // The message gives the absolute prefix even when a relative one was passed.
    EXPECT_EQ(out.err, "tivenza-desktop: Tivenza Desktop " + kVersion + " is installed in " +
                           c.prefix.string() + " (start it " + c.start + c.prefix.string() +
                           "/bin/tivenza-desktop)\n");
    EXPECT_TRUE(fs::exists(InstallPlace::program_in(c.prefix)));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(icon));

    // The uninstall uses the same, possibly relative, prefix as the install, run from the same
    // folder.
    std::vector<std::string> args = c.args;
    args.push_back("--uninstall");
    out = run_in_downloads(kRelease, args);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_FALSE(fs::exists(InstallPlace::program_in(c.prefix)));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(icon));
  }
  // Checked once after all cases: no case may leave an unpacked folder in TMPDIR.
  EXPECT_TRUE(fs::is_empty(place().tmp)) << "an unpacked folder is left";
}

TEST_F(InstallerFiles, WhatAKilledInstallOrUninstallLeftIsFinishedOrTakenBack) {
  const fs::path& prefix = place().prefix;
  const fs::path dest = prefix / "lib" / "tivenza-desktop";
  const fs::path command = prefix / "bin" / "tivenza-desktop";
  std::vector<fs::path> desktop_files = {prefix / "share" / "applications" /
                                         "com.tivenza.desktop.desktop"};
  // The entry and the three icon sizes: the desktop files that installs stage under ".new" names.
  for (const char* size : {"32x32", "128x128", "256x256"})
    desktop_files.push_back(prefix / "share" / "icons" / "hicolor" / size / "apps" /
                            "com.tivenza.desktop.png");
  // What a kill leaves of a whole installation: files not yet renamed into place.
  auto not_yet_in_place = [&](bool folder) {
    if (folder)
      fs::rename(dest, prefix / "lib" / ".tivenza-desktop-new");
    for (fs::path file : desktop_files)
      fs::rename(file, file.string() + ".new");
    fs::rename(command, command.string() + ".new");
  };
  const std::vector<std::string> uninstall = {"--uninstall", "--prefix", prefix.string()};
  const std::vector<std::string> install = {"--prefix", prefix.string()};
  // An earlier installer removed the program's folder first, and its installs noted no folders:
  // all but those folders goes.
  std::set<std::string> folders;
  for (const std::string& path : kInstalled)
    if (path.ends_with('/') && !path.starts_with("lib/tivenza-desktop/"))
      folders.insert(path);
  // Not a folder, but the desktop's cache is never removed by the uninstall.
  folders.insert("share/applications/mimeinfo.cache");
  const struct {
    const char* name;
    std::function<void()> kill;
    std::vector<std::string> then;
    std::set<std::string> paths;
  } cases[] = {
      {"an earlier uninstall killed once the program's folder is gone",
       [&] { fs::remove_all(dest); }, uninstall, folders},
      {"an uninstall killed half way", [&] { fs::remove(desktop_files[0]); }, uninstall,
       kUninstalled},
      {"a fresh install killed while staging, then an uninstall", [&] { not_yet_in_place(true); },
       uninstall, kUninstalled},
      {"a fresh install killed while staging, then an install", [&] { not_yet_in_place(true); },
       install, kInstalled},
      {"a fresh install killed while renaming, then an uninstall", [&] { not_yet_in_place(false); },
       uninstall, kUninstalled},
      {"a fresh install killed while renaming, then an install", [&] { not_yet_in_place(false); },
       install, kInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole prefix first keeps what one case leaves from reaching the next.
    fs::remove_all(prefix);
    ASSERT_EQ(place().install(kRelease, install).status, 0);
    c.kill();
    CommandOutput out = place().install(kRelease, c.then);
    EXPECT_EQ(out.status, 0) << out.err;
    // Whether the follow-up is an install or an uninstall, it must finish or undo the interrupted
    // work into a clean tree.
    EXPECT_EQ(tree_of(prefix), c.paths);
  }
  // Once all is gone, there is nothing to remove.
  ASSERT_EQ(place().install(kRelease, uninstall).status, 0);
  // Uninstalling twice: the second finds no installation and fails with status 1.
  CommandOutput out = place().install(kRelease, uninstall);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err,
            "tivenza-desktop: no installation of Tivenza Desktop in " + prefix.string() + "\n");
}

TEST_F(InstallerFiles, AReadOnlyDataFolderIsNamedAndAnUninstallThereFailsAsOne) {
  const Environment env = place().environment();
  // Mounting needs a user and mount namespace. Without one the test skips.
  auto unshare = run_command({"unshare", "-rm", "true"}, env, kWaitTimeout);
  if (!unshare || unshare->status != 0)
    GTEST_SKIP() << "no user namespaces here to mount a file system in";
  // The prefix's share/ a file system of its own, made read-only once installed, then writable
  // again; what each step said goes to out/STEP.err and its status to out/STEP.status.
  const char* script = R"(prefix=$1 out=$2 current=$3 next=$4
step() {
  name=$1
  shift
  sh "$@" 2>"$out/$name.err"
  echo $? >"$out/$name.status"
}
mkdir -p "$prefix/share" && mount -t tmpfs tmpfs "$prefix/share" || exit 99
sh "$current" --prefix "$prefix" 2>/dev/null || exit 98
mount -o remount,ro "$prefix/share" || exit 97
step upgrade "$next" --prefix "$prefix"
step uninstall "$current" --uninstall --prefix "$prefix"
mount -o remount,rw "$prefix/share" || exit 96
step again "$current" --uninstall --prefix "$prefix"
ls -A "$prefix/share" >"$out/share")";
  // The out folder is outside share, so the results can be read after the namespace is gone.
  const fs::path out = place().folders->root() / "out";
  fs::create_directories(out);
  // The arguments after "sh" fill $1 to $4: prefix, out, current and next release.
  auto ran = run_command({"unshare", "-rm", "sh", "-c", script, "sh", place().prefix.string(),
                          out.string(), kRelease.string(), kNextRelease.string()},
                         env, kWaitTimeout);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->status, 0) << ran->err;

  const std::string prefix = place().prefix.string();
  const std::string entry = prefix + "/share/applications/com.tivenza.desktop.desktop";
  // The upgrade meets the read-only share first and must refuse before changing anything.
  EXPECT_EQ(file_text(out / "upgrade.status"), "1\n");
  EXPECT_EQ(file_text(out / "upgrade.err"), "tivenza-desktop: cannot write into " + prefix +
                                                "/share/applications; nothing was "
                                                "changed\n");
  EXPECT_EQ(file_text(out / "uninstall.status"), "1\n");
  const std::string said = file_text(out / "uninstall.err").value_or("");
  // The first line names the entry it could not remove, and the last says the program stays until
  // it can.
  EXPECT_TRUE(said.starts_with("tivenza-desktop: cannot remove " + entry + "\n")) << said;
  EXPECT_TRUE(said.ends_with("tivenza-desktop: Tivenza Desktop is not removed from " + prefix +
                             ", as the files above could not be; its program stays in " + prefix +
                             "/lib/tivenza-desktop until they can be\n"))
      << said;
  // No raw "rm:" error from underneath may reach the user: only the installer's own lines.
  EXPECT_EQ(said.find("rm:"), std::string::npos) << said;
  // The second uninstall, once it can, removes all, the folders that the install made too.
  EXPECT_EQ(file_text(out / "again.status"), "0\n");
  EXPECT_EQ(file_text(out / "again.err"),
            "tivenza-desktop: removed from " + prefix + " (your settings and session are kept)\n");
  // ls -A of share inside the namespace: only "applications" remains, which holds the desktop's
  // cache.
  EXPECT_EQ(file_text(out / "share"), "applications\n") << "the desktop's cache stays";
  // On the host, share/ came from mkdir -p before the mount and is all that is visible there.
  EXPECT_EQ(tree_of(place().prefix), (std::set<std::string>{"share/"}));
}

TEST_F(InstallerFiles, StagingNamesAreRemovedBeforeTheyAreWrittenNeverFollowed) {
  // A file of the user's, and a name where nothing is, behind links at staging names.
  const fs::path mine = place().folders->root() / "mine";
  std::ofstream(mine) << "mine";
  fs::permissions(mine, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path nowhere = place().folders->root() / "nowhere";
  const fs::path& prefix = place().prefix;
  // Links at the staging names: two at the user file, one at a path that does not exist, and one
  // at a folder. Any write through them would show up as a changed file, a created file or a new
  // entry in that folder.
  const std::pair<fs::path, fs::path> links[] = {
      {prefix / "share/applications/com.tivenza.desktop.desktop.new", mine},
      {prefix / "share/icons/hicolor/32x32/apps/com.tivenza.desktop.png.new", mine},
      {prefix / "share/icons/hicolor/128x128/apps/com.tivenza.desktop.png.new", nowhere},
      {prefix / "bin/tivenza-desktop.new", place().folders->root()},
  };
  for (const auto& [link, target] : links) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
  }
  CommandOutput out = place().install(kRelease, {"--prefix", prefix.string()});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(file_text(mine), "mine");
  EXPECT_EQ(file_mode(mine), 0600u);
  // Following the dangling link would create the missing file.
  EXPECT_FALSE(fs::exists(nowhere));
  // Writing through the link to the folder would put a tivenza-desktop entry inside it.
  EXPECT_FALSE(fs::exists(place().folders->root() / "tivenza-desktop"));
  // The links themselves were replaced, so the tree is exactly a normal installation.
  EXPECT_EQ(tree_of(prefix), kInstalled);
}

// The update through the start page: the installed program against the stand-in site.
class InstallerUpdate : public AccountShellTest {
 protected:
  void SetUp() override {
    // If the base setup skipped or failed, nothing below is set up.
    AccountShellTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    auto place = InstallPlace::create();
    ASSERT_TRUE(place) << place.error();
    place_.emplace(std::move(*place));
    // Update answers are served from the site before the first install, so the program can find
    // them once launched.
    auto updates = fixtures::UpdateApi::install(site());
    ASSERT_TRUE(updates) << updates.error();
    updates_.emplace(std::move(*updates));
    // Every test in this fixture starts with the current version installed in the place's prefix.
    ASSERT_EQ(place_->install(kRelease, {"--prefix", place_->prefix.string()}).status, 0);
    // A session the server knows: the start page goes on to the site once it has no update.
    auto session = api().open_session("demo");
    ASSERT_TRUE(session);
    // A signed-in session in the data folder, so the program goes on to the site when it finds no
    // update.
    const fs::path dir = place_->folders->data() / "com.tivenza.desktop";
    fs::create_directories(dir);
    std::ofstream(dir / "session.json") << "{\"user_id\":" << session->user_id << ",\"sid\":\""
                                        << session->sid << "\",\"username\":\"demo\"}";
  }

  host::Result<ProgramRun> launch() {
    // Started through the installed bin link, with an argument that holds a space. Restarts are
    // expected to keep it as one argument.
    return launch_program({.program = place_->prefix / "bin" / "tivenza-desktop",
                           .args = {"--from-test", "deux mots"},
                           .env = {{"TMPDIR", place_->tmp.string()}},
                           .folders = place_->folders});
  }

  // The site's pages requested by the window of the given version, from the request `from` on.
  std::optional<fixtures::RecordedRequest> wait_window_of(const std::string& version,
                                                          std::size_t from = 0) {
    // The window's User-Agent begins with the program's version, which tells which version issued
    // a request.
    const std::string agent = "TivenzaDesktop/" + version + " (Windows NT";
    // from is a request mark, so only requests made after it count. Earlier windows' requests are
    // ignored.
    return site().wait_request(
        [agent](const fixtures::RecordedRequest& r) {
          return r.header("User-Agent").starts_with(agent);
        },
        kScreenTimeout, from);
  }

  static fixtures::StandinSite::RequestMatch download() {
    // Any request under /releases/ counts as a download of a release file.
    return [](const fixtures::RecordedRequest& r) { return r.path.starts_with("/releases/"); };
  }

  std::optional<InstallPlace> place_;
  std::optional<fixtures::UpdateApi> updates_;
};

TEST_F(InstallerUpdate, UpdatesTwiceInARowAndStartsTheProgramAgainWithItsArguments) {
  // The site's page that the updated program opens, where the test asks for the second update.
  PageRemote remote(site());
  // The server reports the next version and serves its release file, so the program's check finds
  // an update.
  api().set_latest(kNextVersion);
  auto next = fixtures::UpdateApi::release_from_files(kNextRelease, kNextVersion);
  ASSERT_TRUE(next) << next.error();
  updates_->set_release(*next);
  auto run = launch();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(download(), kScreenTimeout)) << "no download";
  // Exit status 0 here means the program ended on purpose to hand over to the installer.
  auto status = run->wait_exit(kScreenTimeout);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);

  // The installer replaces the program and starts it again: each time, the new version's window
  // asks for the site, with the arguments of the first start.
  auto expect_restarted = [&](const std::string& version, std::size_t from) {
    // Waits for the new version's window first, so the process list and tree below are read after
    // the restart.
    ASSERT_TRUE(wait_window_of(version, from)) << place_->log_text();
    auto started = processes_of(place_->program());
    // Exactly one process of the installed program: the old one has ended and only the restarted
    // one runs.
    ASSERT_EQ(started.size(), 1u) << place_->log_text();
    // argv[0] is skipped. The rest must match the first start, "deux mots" still one argument.
    EXPECT_EQ(std::vector<std::string>(started.begin()->second.begin() + 1,
                                       started.begin()->second.end()),
              (std::vector<std::string>{"--from-test", "deux mots"}));
    EXPECT_EQ(place_->installed_version(), "com.tivenza.desktop " + version + "\n");
    EXPECT_EQ(tree_of(place_->prefix), kInstalled);
    // The release's folder and the folder it unpacked into are removed.
    EXPECT_TRUE(wait_until([&] { return fs::is_empty(place_->tmp); }))
        << *tree_of(place_->tmp).begin();
  };
  ASSERT_NO_FATAL_FAILURE(expect_restarted(kNextVersion, 0));
  // Ends the restarted program at the end of the test if it is still running then.
  DetachedProcess restarted{processes_of(place_->program()).begin()->first};

  // The restarted program is asked for the next update by the site's page.
  auto after = fixtures::UpdateApi::release_from_files(kAfterRelease, kAfterVersion);
  ASSERT_TRUE(after) << after.error();
  updates_->set_release(*after);
  // Requests before the mark belong to the first round, so the second download and window are
  // matched only after it.
  const std::size_t mark = site().request_mark();
  // The command reaches the restarted program through the page remote, with no new launch.
  remote.send("app_update", nlohmann::json::object());
  ASSERT_TRUE(site().wait_request(download(), kScreenTimeout, mark)) << "no second download";
  ASSERT_NO_FATAL_FAILURE(expect_restarted(kAfterVersion, mark));
  DetachedProcess again{processes_of(place_->program()).begin()->first};
  // The restarted first version must have ended once the newest one took over.
  EXPECT_TRUE(wait_until([&] { return kill(restarted.pid, 0) != 0; }))
      << "the version before still runs";
}

TEST_F(InstallerUpdate, ARefusedUpdateIsDownloadedOnceAndItsReasonShown) {
  // Another install holds the lock: the installer refuses, whatever the program does.
  fs::create_directories(place_->log().parent_path());
  // Held by the test for the whole run. Another installer then finds the lock taken and refuses.
  // O_CLOEXEC keeps the descriptor out of programs the test starts.
  const int lock = open((place_->log().parent_path() / "installer.lock").c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  api().set_latest(kNextVersion);
  auto next = fixtures::UpdateApi::release_from_files(kNextRelease, kNextVersion);
  ASSERT_TRUE(next) << next.error();
  updates_->set_release(*next);
  const std::string reason =
      "Mise \u00e0 jour refus\u00e9e : Une autre installation de Tivenza est en cours.";
  // Counts all recorded release downloads so far. The refused update must not cause a second one.
  auto downloads = [&] {
    auto requests = site().requests();
    return std::count_if(requests.begin(), requests.end(), download());
  };

  auto run = launch();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(download(), kScreenTimeout)) << "no download";
  auto status = run->wait_exit(kScreenTimeout);
  ASSERT_TRUE(status) << "the program did not end";

  // Started again by the installer, then by the user: each time the reason, on the screen and
  // for whoever reads the output, the program running, and no second download.
  const fs::path err = run->stderr_path();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "started by the installer" : "started by the user");
    std::optional<ProgramRun> again;
    // In the second round the user starts it anew, and its own standard error is searched.
    if (start == 1) {
      auto relaunched = launch();
      ASSERT_TRUE(relaunched) << relaunched.error();
      again.emplace(std::move(*relaunched));
    }
    const fs::path out = again ? again->stderr_path() : err;
    // The reason must reach standard error, and the screen below must show the waiting view too.
    ASSERT_TRUE(wait_until([&] {
      return file_text(out).value_or("").find(reason) != std::string::npos;
    })) << file_text(out).value_or("")
        << place_->log_text();
    auto view =
        wait_for_update_screen(display(), shot_path("refused-" + std::to_string(start) + ".png"),
                               [](const UpdateScreenView& v) { return v.waiting; });
    ASSERT_TRUE(view) << view.error();
    auto running = processes_of(place_->program());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(downloads(), 1);
    // Declared inside the block, so its destructor ends the installer-restarted program at the
    // brace, before the user starts another.
    if (start == 0) {
      DetachedProcess restarted{running.begin()->first};
    }
  }
  // Releasing the lock lets the test check that nothing was left in tmp and that the version is
  // unchanged.
  close(lock);
  EXPECT_TRUE(wait_until([&] { return fs::is_empty(place_->tmp); }))
      << *tree_of(place_->tmp).begin();
  EXPECT_EQ(place_->installed_version(), "com.tivenza.desktop " + kVersion + "\n");
}

TEST_F(InstallerUpdate, AnUpgradeByHandWhileItRunsEndsInTheNewVersion) {
  // Watches tray registrations on the display's session bus, so the tray menu can be used.
  auto watcher = TrayWatcher::start(display().dbus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  auto old = launch();
  ASSERT_TRUE(old) << old.error();
  ASSERT_TRUE(wait_window_of(kVersion)) << old->stderr_text();
  auto tray = (*watcher)->wait_registration(1);
  ASSERT_TRUE(tray) << "no tray item\n" << old->stderr_text();

  // Upgrading by hand while the old version still runs. The installer must succeed all the same.
  CommandOutput out = place_->install(kNextRelease, {"--prefix", place_->prefix.string()});
  ASSERT_EQ(out.status, 0) << out.err;

  // The version that still runs names the installed file, which now holds the new version.
  ASSERT_TRUE((*watcher)->choose(*tray, "Lancer au d\u00e9marrage de la session"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(place_->autostart_entry()); }));
  EXPECT_EQ(exec_of(place_->autostart_entry()),
            std::vector<std::string>{place_->program().string()});

  // Started again, the new version takes over from it.
  const std::size_t mark = site().request_mark();
  // The new version started while the old one runs must take over, and the old one must end.
  auto next = launch();
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(wait_window_of(kNextVersion, mark)) << next->stderr_text();
  EXPECT_TRUE(old->wait_exit()) << "the version before still runs";
  EXPECT_EQ(processes_of(place_->program()).size(), 1u);
  next->terminate();

  // The entry it wrote goes with the installation.
  out = place_->install(kNextRelease, {"--uninstall", "--prefix", place_->prefix.string()});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_FALSE(fs::exists(place_->autostart_entry()));
}

TEST_F(InstallerUpdate, EveryRefusalAfterTheHandOverStartsTheProgramAgain) {
  // The environment that the program gives its installer.
  Environment env = place_->environment();
  {
    auto run = launch();
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(wait_window_of(kVersion));
    env.merge(Environment(run->environment()));
  }
  // Every refusal is compared against this snapshot after its undo has run.
  const auto before = snapshot(place_->prefix);
  const fs::path installation = place_->prefix / "lib" / "tivenza-desktop" / "installation";
  const fs::path a_file = place_->folders->root() / "a-file";
  std::ofstream(a_file) << "x";
  // Set by the lock case's arrange and closed by its undo, both capturing it by reference.
  int lock = -1;

  const struct {
    const char* name;
    std::function<void(Environment&)> arrange;
    std::function<void()> undo;
    std::string said;  // in the log, or else on the standard error
  } cases[] = {
      {"another holds the lock",
       [&](Environment&) {
         fs::create_directories(place_->log().parent_path());
         lock = open((place_->log().parent_path() / "installer.lock").c_str(),
                     O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_EQ(flock(lock, LOCK_EX), 0);
       },
       [&] { close(lock); }, "another install or update is running; this one does nothing"},
      {"not an installation",
       [&](Environment&) { std::ofstream(installation) << "org.other 1.0\n"; },
       [&] { std::ofstream(installation) << "com.tivenza.desktop " + kVersion + "\n"; },
       " is not an installation of Tivenza Desktop; nothing was changed"},
      {"no state folder",
       [&](Environment& e) { e["XDG_STATE_HOME"] = (a_file / "state").string(); }, [] {},
       "cannot write into " + (a_file / "state" / "com.tivenza.desktop").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment case_env = env;
    // ASSERT failures in arrange are fatal only inside the lambda. This wrapper stops the case on
    // them.
    ASSERT_NO_FATAL_FAILURE(c.arrange(case_env));
    const std::size_t mark = site().request_mark();
    // Its standard error goes to a file: the program that it starts keeps it open.
    const fs::path err = place_->folders->root() / (std::string(c.name) + ".err");
    // The parent closes its copy right after spawning, so the file is held open only by the
    // installer and the program it starts.
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_fd, 0);
    // Runs the next release as the program's own update would: passive, with the program and its
    // arguments after "--".
    auto installer = Child::spawn({.argv = {"sh", kNextRelease.string(), "--passive", "--",
                                            place_->program().string(), "--from-test", "deux mots"},
                                   .env = case_env,
                                   .stderr_fd = err_fd});
    close(err_fd);
    ASSERT_TRUE(installer) << installer.error();
    auto status = installer->wait(kWaitTimeout);
    // Undone before any assertion, so a failed case does not leave the lock held or the
    // installation file changed for later cases.
    c.undo();
    ASSERT_TRUE(status) << "the installer did not end";
    EXPECT_NE(*status, 0);
    // Log and standard error are joined, since a refusal before the log can be written is seen
    // only on standard error.
    const std::string said = place_->log_text() + file_text(err).value_or("");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;

    // Even refused, the installer must start the old version again with the original arguments.
    ASSERT_TRUE(wait_window_of(kVersion, mark)) << "the program does not start again";
    auto started = processes_of(place_->program());
    ASSERT_EQ(started.size(), 1u);
    // Each case's restarted program ends at the end of its own iteration.
    DetachedProcess restarted{started.begin()->first};
    EXPECT_EQ(std::vector<std::string>(started.begin()->second.begin() + 1,
                                       started.begin()->second.end()),
              (std::vector<std::string>{"--from-test", "deux mots"}));
    EXPECT_EQ(snapshot(place_->prefix), before);
  }
}

TEST_F(InstallerUpdate, AnUpdateKilledHalfwayLeavesTheOldVersionRunnable) {
  const auto before = snapshot(place_->prefix / "lib" / "tivenza-desktop");
  auto run = launch();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(wait_window_of(kVersion));

  // The update as the program starts it, killed once it has unpacked the new version and waits
  // for the program to end.
  const fs::path folder = place_->tmp / "update-Ab12Cd";
  fs::create_directories(folder);
  fs::copy_file(kNextRelease, folder / kNextRelease.filename());
  Environment env = place_->environment();
  env.merge(Environment(run->environment()));
  auto installer = Child::spawn({.argv = {"sh", (folder / kNextRelease.filename()).string(),
                                          "--passive", "--", place_->program().string()},
                                 .env = env});
  ASSERT_TRUE(installer) << installer.error();
  // "waiting for" in the log means the installer has staged the new version and is waiting for the
  // running program to end.
  ASSERT_TRUE(wait_until([&] {
    return file_text(place_->log()).value_or("").find("waiting for") != std::string::npos;
  })) << place_->log_text();
  ASSERT_TRUE(fs::exists(place_->prefix / "lib" / ".tivenza-desktop-new" / "tivenza-desktop"));
  // The negative id sends SIGKILL to the process group whose id is the installer's, so anything it
  // started in that group dies with it.
  kill(-installer->pid(), SIGKILL);
  installer->wait(kWaitTimeout);
  run->terminate();

  // The killed update must not have touched the installed program folder.
  EXPECT_EQ(snapshot(place_->prefix / "lib" / "tivenza-desktop"), before);
  const std::size_t from = site().request_mark();
  auto again = launch();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(wait_window_of(kVersion, from)) << "the old version does not start";

  // The next install clears what the killed one left.
  ASSERT_EQ(place_->install(kNextRelease, {"--prefix", place_->prefix.string()}).status, 0);
  // The staging folder the killed installer left is removed by the next install.
  EXPECT_EQ(tree_of(place_->prefix).count("lib/.tivenza-desktop-new/"), 0u);
  EXPECT_EQ(place_->installed_version(), "com.tivenza.desktop " + kNextVersion + "\n");
}

TEST_F(InstallerUpdate, AReleaseWithABadSignatureChangesNothing) {
  const auto before = snapshot(place_->prefix);
  api().set_latest(kNextVersion);
  auto release = fixtures::UpdateApi::release_from_files(kNextRelease, kNextVersion);
  ASSERT_TRUE(release) << release.error();
  // The signing key is the test's own, so the signature is made with the key the program checks
  // against.
  auto key = fixtures::MinisignTool::from_secret_key(TIVENZA_TEST_UPDATER_SECRET_KEY);
  ASSERT_TRUE(key) << key.error();
  // A valid signature, but over other bytes than the release file, so the check fails for this
  // file.
  auto other = key->sign("#!/bin/sh\n", "timestamp:1765886400\tversion:" + kNextVersion);
  ASSERT_TRUE(other) << other.error();
  release->signature = *other;
  updates_->set_release(*release);
  auto run = launch();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(download(), kScreenTimeout)) << "no download";

  auto view = wait_for_update_screen(display(), shot_path("failed.png"),
                                     [](const UpdateScreenView& v) { return v.waiting; });
  ASSERT_TRUE(view) << view.error();
  // A zero timeout only polls: the program must still be running, as it never handed over.
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)));
  EXPECT_EQ(snapshot(place_->prefix), before);
  EXPECT_TRUE(fs::is_empty(place_->tmp));
  // No installer log at all: the installer was never run after the failed check.
  EXPECT_FALSE(fs::exists(place_->log()));
}

}  // namespace
}  // namespace tivenza::e2e
