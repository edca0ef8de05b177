/*
 * Tests the navigation functions with a RecordingWindow, whose list of addresses shows what each
 * call sent, and a SessionStore on a file in a temporary folder, whose presence shows whether the
 * session survived. The site address carries a path, query and fragment, so the expected addresses
 * show how page names resolve against it. Table tests save the session again before every case, so
 * each case starts from a stored file.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

#include "host/app/recording_window.h"
#include "shell/account_server.h"

namespace tivenza::shell {
namespace {

using fixtures::TempFolder;

using Navigations = std::vector<std::string>;

class NavigationTest : public ::testing::Test {
 protected:
  void store() { save_session(file_, stored_); }
  bool stored() const { return load_session(file_).has_value(); }

  TempFolder temp_;
  SessionPath file_ = session_file_in(temp_.path());
  SessionStore store_{file_};
  // Sixty-four hex digits, a sid that shell_adopt would accept.
  const Session stored_{42, std::string(64, 'a'), "ana"};
  host::RecordingWindow window_{"tivenza"};
  // The query and fragment must vanish from every resolved page.
  const host::Url site_ = *host::Url::parse("https://site.example/app/index.php?x=1#top");
};

TEST_F(NavigationTest, HomeFiltersTheReasonAndForgetsTheSessionForTheFourEndingOnes) {
  // "log out" and "log-out!" filter to "logout" and end the session; "Logout" does not, being
  // compared case-sensitively.
  const struct {
    std::string reason;
    const char* address;
    bool forgotten;
  } cases[] = {
      {"logout", "index.html?r=logout", true},
      {"session", "index.html?r=session", true},
      {"revoked", "index.html?r=revoked", true},
      {"suspended", "index.html?r=suspended", true},
      {"log out", "index.html?r=logout", true},
      {"log-out!", "index.html?r=logout", true},
      {"Logout", "index.html?r=Logout", false},
      {"sessions", "index.html?r=sessions", false},
      {"maintenance", "index.html?r=maintenance", false},
      {"expired", "index.html?r=expired", false},
      {"pending", "index.html?r=pending", false},
      {"", "index.html?r=", false},
      {"42 / %20&r=x", "index.html?r=rx", false},
      {"abcdefghijklmnopqrstuvwxyzABCD", "index.html?r=abcdefghijklmnopqrst", false},
      {"r\u00e9voked", "index.html?r=rvoked", false},
      {"sus\u00e9pended", "index.html?r=suspended", true},
  };
  for (const auto& c : cases) {
    store();
    ASSERT_TRUE(shell_home(store_, &window_, c.reason)) << c.reason;
    EXPECT_EQ(window_.navigations().back(), c.address) << c.reason;
    EXPECT_EQ(stored(), !c.forgotten) << c.reason;
  }
}

TEST_F(NavigationTest, HomeWithoutWindowStillForgetsTheSession) {
  store();
  auto result = shell_home(store_, nullptr, "logout");
  ASSERT_FALSE(result);
  // The session is cleared before the window is looked for.
  EXPECT_EQ(result.error(), "Fenêtre introuvable");
  EXPECT_FALSE(stored());
}

TEST_F(NavigationTest, PageOpensHelpOrSignupOnTheSite) {
  ASSERT_TRUE(shell_page(site_, &window_, "help"));
  ASSERT_TRUE(shell_page(site_, &window_, "signup"));
  EXPECT_EQ(window_.navigations(), (Navigations{"https://site.example/app/help.php",
                                                "https://site.example/app/signup.php"}));
  // Case, spaces and a file name all fail the exact match.
  for (const char* page : {"Help", " help", "help ", "signup.php", ""}) {
    auto result = shell_page(site_, &window_, page);
    ASSERT_FALSE(result) << page;
    EXPECT_EQ(result.error(), "Page inconnue");
  }
  // The page name is checked before the window is looked for.
  EXPECT_EQ(shell_page(site_, nullptr, "faq").error(), "Page inconnue");
  EXPECT_EQ(shell_page(site_, nullptr, "help").error(), "Fenêtre introuvable");
  // Only the two valid calls navigated.
  EXPECT_EQ(window_.navigations().size(), 2u);
}

TEST_F(NavigationTest, OpenGivesTheEntryPageWithTheStoredSession) {
  auto none = shell_open(store_, site_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Aucune session");
  store();
  auto reply = shell_open(store_, site_);
  ASSERT_TRUE(reply);
  EXPECT_EQ(host::write_json(to_json(*reply)),
            R"({"url":"https://site.example/app/open.php","user_id":42,"sid":")" +
                std::string(64, 'a') + "\"}");
  // shell_open returns the address and never moves the window.
  EXPECT_TRUE(window_.navigations().empty());
}

TEST_F(NavigationTest, AdoptChecksTheSessionBeforeStoringIt) {
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
  ASSERT_EQ(hex.size(), 64u);
  // Refused: ids of zero or below; sids one byte short or long; 64 bytes ending in "g", a space or
  // a two-byte "é"; and an empty sid.
  const struct {
    int64_t user_id;
    std::string sid;
  } refused[] = {
      {0, hex},
      {-1, hex},
      {INT64_MIN, hex},
      {1, hex.substr(1)},
      {1, hex + "a"},
      {1, hex.substr(1) + "g"},
      {1, hex.substr(1) + " "},
      {1, hex.substr(2) + "\u00e9"},
      {1, ""},
  };
  for (const auto& c : refused) {
    auto result = shell_adopt(store_, &window_, c.user_id, c.sid, "ana");
    ASSERT_FALSE(result) << c.user_id << " " << c.sid;
    EXPECT_EQ(result.error(), "Session invalide");
    EXPECT_FALSE(stored());
  }
  // A refused adoption never navigates.
  EXPECT_TRUE(window_.navigations().empty());

  // The largest id and an empty name are accepted.
  ASSERT_TRUE(shell_adopt(store_, &window_, INT64_MAX, hex, ""));
  EXPECT_EQ(load_session(file_), (Session{INT64_MAX, hex, ""}));
  EXPECT_EQ(window_.navigations(), Navigations{"index.html"});
}

TEST_F(NavigationTest, AdoptKeepsTheFirstHundredCharactersOfTheName) {
  const std::string sid(64, 'F');
  // 100 two-byte characters, 200 bytes, kept whole since the limit counts characters.
  std::string accented;
  for (int i = 0; i < 100; ++i)
    accented += "\u00e9";
  // An emoji as character 101 is dropped; as character 100 its four bytes are kept whole and the
  // "é" after it goes.
  const struct {
    std::string given;
    std::string kept;
  } cases[] = {
      {std::string(150, 'x'), std::string(100, 'x')},
      {std::string(100, 'x'), std::string(100, 'x')},
      {accented, accented},
      {accented + "\U0001F600", accented},
      {std::string(99, 'x') + "\U0001F600\u00e9", std::string(99, 'x') + "\U0001F600"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(shell_adopt(store_, &window_, 7, sid, c.given));
    EXPECT_EQ(load_session(file_), (Session{7, sid, c.kept}));
  }
}

TEST_F(NavigationTest, AdoptWithoutWindowStillStores) {
  // All zeros still counts as 64 hex digits.
  auto result = shell_adopt(store_, nullptr, 7, std::string(64, '0'), "ana");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Fenêtre introuvable");
  EXPECT_EQ(load_session(file_), (Session{7, std::string(64, '0'), "ana"}));
}

}  // namespace
}  // namespace tivenza::shell
