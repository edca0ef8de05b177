/*
 * Checks the folder lookups against the running system. The roaming and local known folders must
 * equal what APPDATA and LOCALAPPDATA name, differ from each other and exist as directories. The
 * program file must be this test executable, absolute and a regular file.
 */
#include "host/app/system_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace host {
namespace {

// The folders that the system names in the environment of every process.
std::filesystem::path from_environment(const wchar_t* name) {
  // An unset variable gives an empty path, which then fails the equality check instead of
  // crashing.
  const wchar_t* value = _wgetenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

TEST(KnownFolders, RoamingAndLocalApplicationData) {
  auto roaming = user_roaming_data_folder();
  auto local = user_local_data_folder();
  ASSERT_TRUE(roaming) << roaming.error();
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_EQ(*roaming, from_environment(L"APPDATA"));
  EXPECT_EQ(*local, from_environment(L"LOCALAPPDATA"));
  EXPECT_NE(*roaming, *local);
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  EXPECT_TRUE(std::filesystem::is_directory(*local));
}

TEST(KnownFolders, RunningProgramFile) {
  auto program = running_program_file();
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(program->is_absolute());
  EXPECT_EQ(program->filename(), "tivenza_host_win32_unittests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*program));
}

}  // namespace
}  // namespace host
