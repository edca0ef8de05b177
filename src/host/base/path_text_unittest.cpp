/*
 * Checks that text survives a trip into a path and back, including non-ASCII, prefixed and empty
 * forms, then checks each platform's special case.
 */
#include "host/base/path_text.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(PathText, RoundTripOfTheTextForm) {
  for (std::string_view text : {"/opt/Tivenza Bêta/tivenza-desktop", "C:\\Programmes\\Tivenza",
                                "\\\\?\\C:\\Tivenza\\_up_", ""}) {
    EXPECT_EQ(path_text(path_from_text(text)), text);
  }
}

#ifdef _WIN32
TEST(PathText, UnpairedSurrogatesOfAWindowsPathBecomeReplacementCharacters) {
  // 0xDC00 is a low surrogate with no high surrogate before it.
  const wchar_t native[] = {L'C', L':', L'\\', wchar_t(0xDC00), L'x', 0};
  EXPECT_EQ(path_text(std::filesystem::path(native)), "C:\\\xEF\xBF\xBDx");
}
#else
TEST(PathText, PosixPathBytesStayAsTheyAre) {
  // A lone \xE9 byte is not valid UTF-8 yet stays unchanged.
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf\xE9");
}
#endif

}  // namespace
}  // namespace host
