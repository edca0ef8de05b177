/*
 * Tests the autostart store in a fresh temporary home folder, switching HOME and XDG_CONFIG_HOME
 * between cases. The first test takes each choice of folder through write, reading back, a
 * permission check and removal. The second covers what entry_readable accepts and how failures
 * show when no folder can be found or written.
 */
#include "host/gtk/xdg_autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/base/files.h"

namespace host::gtk {
namespace {

namespace fs = std::filesystem;

// A fresh home folder, with XDG_CONFIG_HOME set or unset as each test asks; both are put back.
class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tivenza-autostart-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so the pattern string becomes the new folder's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    // Both variables are saved before HOME changes, so TearDown can put them back and unset those
    // that were unset.
    saved_home_ = saved("HOME");
    saved_config_ = saved("XDG_CONFIG_HOME");
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  static std::optional<std::string> saved(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  fs::path home_;
  std::optional<std::string> saved_home_, saved_config_;
  XdgAutostartStore store_{"com.example.app.desktop", "Example App"};
};

TEST_F(XdgAutostart, TheEntryGoesUnderTheConfigFolderOrDotConfig) {
  const struct {
    const char* config_home;  // null: unset
    fs::path folder;
  } cases[] = {
      {nullptr, ".config/autostart"},
      {"", ".config/autostart"},
      {"relative/config", ".config/autostart"},  // not absolute: ignored
      {"/set", "xdg/autostart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_home ? c.config_home : "(unset)");
    fs::path expected = home_ / c.folder / "com.example.app.desktop";
    // The "/set" case uses an absolute folder under the fresh home, so every expected path stays
    // inside the test folder.
    if (!c.config_home)
      unsetenv("XDG_CONFIG_HOME");
    else if (std::string(c.config_home) == "/set")
      setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
    else
      setenv("XDG_CONFIG_HOME", c.config_home, 1);

    // Each case starts with no entry, because the case before it removed it.
    EXPECT_FALSE(store_.entry_readable());
    ASSERT_EQ(store_.entry_path().value_or(""), expected);
    ASSERT_TRUE(store_.write("/opt/Example App/app"));
    EXPECT_EQ(read_file(expected).value_or(""),
              "[Desktop Entry]\nType=Application\nName=Example App\n"
              "Exec=\"/opt/Example App/app\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits and keeps the permission bits that write asked
    // for.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(store_.entry_readable());

    ASSERT_TRUE(store_.remove());
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_FALSE(store_.entry_readable());
    // A second remove takes the missing-entry branch, whose message names the full path.
    auto again = store_.remove();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no autostart entry at " + expected.string());
  }
}

TEST_F(XdgAutostart, WhatIsStoredDecidesAndFailuresAreReported) {
  unsetenv("XDG_CONFIG_HOME");
  const fs::path entry = home_ / ".config/autostart/com.example.app.desktop";
  fs::create_directories(entry.parent_path());

  // Any text counts, whatever program it names; bytes that are not UTF-8 do not.
  ASSERT_TRUE(write_file_atomically(entry, "[Desktop Entry]\nExec=/elsewhere\n", 0644));
  EXPECT_TRUE(store_.entry_readable());
  // The 0xff byte is not valid UTF-8, so the entry stops counting as readable.
  ASSERT_TRUE(write_file_atomically(entry, "Exec=\xff\n", 0644));
  EXPECT_FALSE(store_.entry_readable());
  ASSERT_TRUE(store_.write("/p"));  // replaces it
  EXPECT_TRUE(store_.entry_readable());

  // No home folder to fall back on.
  unsetenv("HOME");
  // With HOME and XDG_CONFIG_HOME both unset, entry_path fails and every call reports failure.
  EXPECT_FALSE(store_.entry_path());
  EXPECT_FALSE(store_.entry_readable());
  EXPECT_FALSE(store_.write("/q"));
  EXPECT_FALSE(store_.remove());
  setenv("HOME", home_.c_str(), 1);

  // Where nothing can be written: a config folder that is a file, an entry that is a folder.
  const fs::path file = home_ / "file";
  ASSERT_TRUE(write_file_atomically(file, "x", 0644));
  setenv("XDG_CONFIG_HOME", file.c_str(), 1);
  EXPECT_FALSE(store_.write("/q"));
  EXPECT_FALSE(store_.remove());
  // The failed write must leave the plain file used as the config folder unchanged.
  EXPECT_EQ(read_file(file).value_or(""), "x");
  unsetenv("XDG_CONFIG_HOME");
  fs::remove(entry);
  fs::create_directories(entry / "kept");
  // An entry that is a folder reads as unreadable, and write fails instead of replacing it, as the
  // kept child shows.
  EXPECT_FALSE(store_.entry_readable());
  EXPECT_FALSE(store_.write("/q"));
  EXPECT_TRUE(fs::is_directory(entry / "kept"));
}

}  // namespace
}  // namespace host::gtk
