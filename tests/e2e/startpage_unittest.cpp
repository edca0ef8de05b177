// The start page in the real program against the stand-in account server: which screen it shows,
// read from screenshots, and where it leads, read from what the site records.
#include <algorithm>
#include <fstream>

#include "tests/e2e/start_page.h"
#include "tests/fixtures/update_api.h"

namespace tivenza::e2e {
namespace {

class StartPageTest : public AccountShellTest {
 protected:
  // Folders whose session file holds a session of `username` that the server opened.
  host::Result<std::shared_ptr<Folders>> folders_signed_in(std::string_view username,
                                                           fixtures::OpenedSession* opened_out) {
    auto folders = Folders::create();
    if (!folders)
      return folders;
    auto opened = api().open_session(username);
    if (!opened)
      return host::unexpected("no session of " + std::string(username));
    const auto session = session_file(**folders);
    std::filesystem::create_directories(session.parent_path());
    std::ofstream(session) << R"({"user_id":)" << opened->user_id << R"(,"sid":")" << opened->sid
                           << R"(","username":")" << username << R"("})";
    *opened_out = std::move(*opened);
    return folders;
  }
};

bool from_page(const nlohmann::json& report, const char* page) {
  return report.value("page", "") == page;
}

TEST_F(StartPageTest, SignsInOpensTheSiteAndComesBackSignedOut) {
  auto run = launch_program();
  ASSERT_TRUE(run) << run.error();

  // No session: the status is asked for without one, and the sign-in screen comes, without a
  // notice.
  auto status = site().wait_request(account_request("/api/status.php"), kScreenTimeout);
  ASSERT_TRUE(status) << "no status request from the account client";
  EXPECT_EQ(status->body, "user_id=&sid=&v=0.4.6");
  auto view = wait_for_view(display(), shot_path("sign-in.png"),
                            [](const StartPageView& v) { return v.sign_in(); });
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->notice_pixels, 0) << *view;
  EXPECT_EQ(view->error_pixels, 0) << *view;

  // Typed in, the name and password go to the server and the site opens.
  std::size_t mark = site().request_mark();
  ASSERT_TRUE(type("demo"));
  ASSERT_TRUE(press({"Tab"}));
  ASSERT_TRUE(type("demo"));
  ASSERT_TRUE(press({"Return"}));
  auto login = site().wait_request(account_request("/api/auth.php"), kScreenTimeout, mark);
  ASSERT_TRUE(login) << "no sign-in request from the account client";
  EXPECT_EQ(login->body, "action=login&username=demo&password=demo");
  ASSERT_TRUE(site().wait_request(page_load("/open.php"), kScreenTimeout, mark));
  auto opened = site().wait_report([](const nlohmann::json& r) { return from_page(r, "open"); },
                                   kScreenTimeout);
  ASSERT_TRUE(opened) << "open.php did not report";
  EXPECT_EQ((*opened)["session"], "ok") << *opened;
  EXPECT_EQ((*opened)["username"], "demo") << *opened;
  const auto session = session_file(run->folders());
  EXPECT_TRUE(std::filesystem::exists(session));

  // The site's "Se déconnecter": the session goes, and the start page shows the sign-in screen
  // with "Vous êtes déconnecté." in a normal-style notice.
  mark = site().request_mark();
  ASSERT_TRUE(click((*opened)["logout"]["x"].get<int>(), (*opened)["logout"]["y"].get<int>()));
  status = site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark);
  ASSERT_TRUE(status) << "no status request after the sign-out";
  EXPECT_EQ(status->body, "user_id=&sid=&v=0.4.6");
  EXPECT_FALSE(std::filesystem::exists(session));
  view = wait_for_view(display(), shot_path("signed-out.png"),
                       [](const StartPageView& v) { return v.sign_in() && v.notice_pixels >= 20; });
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->error_pixels, 0) << *view;
}

TEST_F(StartPageTest, AStoredSessionTheServerSuspendedEndsOnTheSignInScreen) {
  fixtures::OpenedSession opened;
  auto folders = folders_signed_in("suspendu", &opened);
  ASSERT_TRUE(folders) << folders.error();
  const auto session = session_file(**folders);

  auto run = launch_program({.folders = *folders});
  ASSERT_TRUE(run) << run.error();
  auto status = site().wait_request(account_request("/api/status.php"), kScreenTimeout);
  ASSERT_TRUE(status) << "no status request from the account client";
  EXPECT_EQ(status->body,
            "user_id=" + std::to_string(opened.user_id) + "&sid=" + opened.sid + "&v=0.4.6");

  // The server calls the session suspended: it is removed, and the sign-in screen says why in
  // an error-style notice.
  auto view = wait_for_view(display(), shot_path("suspended.png"), [](const StartPageView& v) {
    return v.sign_in() && v.error_pixels >= 20;
  });
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->notice_pixels, 0) << *view;
  EXPECT_FALSE(std::filesystem::exists(session));
  EXPECT_FALSE(site().wait_request(page_load("/open.php"), std::chrono::milliseconds(0)));
}

// The account server names a newer version that the update endpoint does not offer (it answers
// 204): the start page passes over it and the site opens, after a second status request and no
// more.
TEST_F(StartPageTest, ANewerVersionTheUpdaterDoesNotOfferLetsTheSiteOpen) {
  api().set_latest("0.4.7");
  auto updates = fixtures::UpdateApi::install(site());
  ASSERT_TRUE(updates) << updates.error();
  fixtures::OpenedSession opened;
  auto folders = folders_signed_in("demo", &opened);
  ASSERT_TRUE(folders) << folders.error();

  auto run = launch_program({.folders = *folders});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(page_load("/open.php"), kScreenTimeout))
      << "the site did not open";
  const auto is_status = account_request("/api/status.php");
  const auto requests = site().requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), is_status), 2);
}

}  // namespace
}  // namespace tivenza::e2e
