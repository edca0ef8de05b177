#include "lib/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace tivenza {
namespace {

using std::chrono::seconds;

TEST(PageRecovery, APageKeepsCrashingAfterThreeEndsWithinTwoMinutes) {
  struct Case {
    std::vector<int> at;  // seconds
    std::vector<bool> keeps;
  } cases[] = {
      {{0, 1, 2}, {false, false, true}},
      {{0, 60, 120}, {false, false, true}},
      {{0, 60, 121}, {false, false, false}},
      // Only the last three count: a slow run of ends never adds up, a fast one always does.
      {{0, 70, 140, 210}, {false, false, false, false}},
      {{0, 130, 260, 261, 262, 263}, {false, false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    CrashHistory history;
    const auto start = CrashHistory::Clock::now();
    for (size_t i = 0; i < c.at.size(); ++i)
      EXPECT_EQ(history.record(start + seconds(c.at[i])), c.keeps[i])
          << "end " << i << " at " << c.at[i] << " s";
  }
}

TEST(PageRecovery, TheSitesPageIsLoadedAgainAndAnyOtherGivesTheStartPage) {
  struct Case {
    const char* shown;
    bool keeps_crashing;
    const char* next;
  } cases[] = {
      {"https://site.example/watch.php?id=4#t", false, "https://site.example/watch.php?id=4#t"},
      {"http://127.0.0.1:8080/open.php", false, "http://127.0.0.1:8080/open.php"},
      {"https://site.example/watch.php", true, "index.html"},
      // The start page starts afresh: a reason it was shown for is not shown again.
      {"tivenza://localhost/index.html?r=logout", false, "index.html"},
      {"", false, "index.html"},
      {"about:blank", false, "index.html"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(page_after_crash(c.shown, c.keeps_crashing), c.next) << c.shown;
}

}  // namespace
}  // namespace tivenza
