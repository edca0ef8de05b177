/*
 * Tests that a program path is quoted one way for the Run key and another way for a desktop Exec
 * value, that a desktop entry is built from escaped fields, and that stored entry bytes count as
 * readable only when they are UTF-8.
 */
#include "host/app/autostart.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Autostart, TheProgramPathIsQuotedAsEachStoreNeedsIt) {
  struct Case {
    const char* path;
    const char* run_key;
    const char* exec;
  } cases[] = {
      {"/opt/Tivenza Desktop/tivenza-desktop", "\"/opt/Tivenza Desktop/tivenza-desktop\"",
       "\"/opt/Tivenza Desktop/tivenza-desktop\""},
      {"/home/ana/100%/a\"b", "\"/home/ana/100%/a\"b\"", "\"/home/ana/100%%/a\\\\\"b\""},
      {"/x/$HOME/`id`", "\"/x/$HOME/`id`\"", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
      {"/x\\y", "\"/x\\y\"", "\"/x\\\\\\\\y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quoted_program_path(c.path), c.run_key);
    // For a path with one backslash, desktop_exec_value first escapes it inside the quotes (giving
    // two backslashes), and escape_value then doubles each of those, so the value holds four
    // backslashes, written as eight in the literal.
    EXPECT_EQ(desktop_exec_value(c.path), c.exec);
  }
}

TEST(Autostart, TheDesktopEntryNamesTypeNameAndExec) {
  EXPECT_EQ(autostart_desktop_entry("Tivenza Desktop", "/usr/bin/tivenza-desktop"),
            "[Desktop Entry]\nType=Application\nName=Tivenza Desktop\n"
            "Exec=\"/usr/bin/tivenza-desktop\"\n");
  // The newline in the name becomes backslash-n, so the entry keeps one key per line.
  EXPECT_EQ(autostart_desktop_entry("a\nb", "/p"),
            "[Desktop Entry]\nType=Application\nName=a\\nb\nExec=\"/p\"\n");
}

TEST(Autostart, AStoredEntryReadsWhenItIsText) {
  EXPECT_TRUE(desktop_entry_readable(autostart_desktop_entry("Tivenza Desktop", "/usr/bin/t")));
  EXPECT_TRUE(desktop_entry_readable(""));
  // A lead byte that no continuation byte follows makes the entry unreadable, while the empty
  // string still counts as text.
  EXPECT_FALSE(desktop_entry_readable("[Desktop Entry]\nName=\xc3\x28\n"));
}

}  // namespace
}  // namespace host
