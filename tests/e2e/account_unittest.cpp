// The account commands in the real program against the stand-in account server: the requests as
// they reach the server, the session file, and the moves between the start page and the site.
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e/start_page.h"
#include "tests/fixtures/wire_tap.h"

namespace tivenza::e2e {
namespace {

using AccountTest = AccountShellTest;

constexpr const char* kFormType = "application/x-www-form-urlencoded";

fixtures::StandinSite::ReportMatch page_report(std::string page, std::string step = "") {
  return [page = std::move(page), step = std::move(step)](const nlohmann::json& r) {
    return r.value("page", "") == page && (step.empty() || r.value("step", "") == step);
  };
}

// The program's account requests to path, as they were sent.
std::vector<std::string> account_requests(const fixtures::WireTap& tap, const std::string& path) {
  std::vector<std::string> found;
  for (std::string& r : tap.requests()) {
    if (r.starts_with("POST " + path + " HTTP/1.1\r\n") &&
        fixtures::raw_header(r, "User-Agent") == kAccountUserAgent)
      found.push_back(std::move(r));
  }
  return found;
}

// The shape of every account request: the form's type, then the device cookie, alone; the body.
void expect_account_form(const std::string& request, const std::string& body) {
  const std::size_t head = request.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << request;
  EXPECT_EQ(fixtures::raw_header(request, "Content-Type"), kFormType) << request;
  EXPECT_EQ(fixtures::raw_header(request, "Cookie"), kDeviceCookie) << request;
  const std::size_t type = request.find("\r\nContent-Type: ");
  const std::size_t cookie = request.find("\r\nCookie: ");
  EXPECT_LT(type, cookie) << request;
  EXPECT_EQ(cookie, request.rfind("\r\nCookie: ")) << request;
  EXPECT_EQ(request.substr(head + 4), body);
}

std::string session_json(const fixtures::OpenedSession& s) {
  return R"({"user_id":)" + std::to_string(s.user_id) + R"(,"sid":")" + s.sid +
         R"(","username":")" + s.username + R"("})";
}

TEST_F(AccountTest, SignInAndPasswordChangeOnTheWire) {
  api().add_account({.username = "marie", .password = "mot de passe&=1", .must_change = true});
  // The program reaches the site through a tap that keeps the requests' bytes.
  auto tap = fixtures::WireTap::start(site().port());
  ASSERT_TRUE(tap) << tap.error();
  auto run = launch_program({.env = {{"TIVENZA_SITE_URL", (*tap)->url()}}});
  ASSERT_TRUE(run) << run.error();

  ASSERT_TRUE(site().wait_request(account_request("/api/status.php"), kScreenTimeout))
      << "no status request from the account client";
  auto sent = account_requests(**tap, "/api/status.php");
  ASSERT_EQ(sent.size(), 1u);
  {
    SCOPED_TRACE("status");
    expect_account_form(sent[0], "user_id=&sid=&v=0.4.6");
  }
  ASSERT_TRUE(wait_for_view(display(), shot_path("sign-in.png"),
                            [](const StartPageView& v) { return v.sign_in(); }));

  // The name is sent trimmed, the password as typed; both form-encoded, in the fixed order.
  std::size_t mark = site().request_mark();
  ASSERT_TRUE(type("  marie "));
  ASSERT_TRUE(press({"Tab"}));
  ASSERT_TRUE(type("mot de passe&=1"));
  ASSERT_TRUE(press({"Return"}));
  ASSERT_TRUE(site().wait_request(account_request("/api/auth.php"), kScreenTimeout, mark))
      << "no sign-in request from the account client";
  sent = account_requests(**tap, "/api/auth.php");
  ASSERT_EQ(sent.size(), 1u);
  {
    SCOPED_TRACE("login");
    expect_account_form(sent[0], "action=login&username=marie&password=mot+de+passe%26%3D1");
  }

  // The server asks for a new password: the session is stored first, readable by the user only.
  auto view = wait_for_view(display(), shot_path("new-password.png"),
                            [](const StartPageView& v) { return v.new_password(); });
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(api().sessions().size(), 1u);
  const fixtures::OpenedSession opened = api().sessions().back();
  const auto session = session_file(run->folders());
  EXPECT_EQ(file_text(session), session_json(opened));
  EXPECT_EQ(file_mode(session), 0600u);

  mark = site().request_mark();
  ASSERT_TRUE(type("nouveau secret"));
  ASSERT_TRUE(press({"Tab"}));
  ASSERT_TRUE(type("nouveau secret"));
  ASSERT_TRUE(press({"Return"}));
  ASSERT_TRUE(site().wait_request(account_request("/api/auth.php"), kScreenTimeout, mark))
      << "no password change request";
  sent = account_requests(**tap, "/api/auth.php");
  ASSERT_EQ(sent.size(), 2u);
  {
    SCOPED_TRACE("set_password");
    expect_account_form(sent[1],
                        "action=set_password&user_id=" + std::to_string(opened.user_id) +
                            "&sid=" + opened.sid +
                            "&current_password=mot+de+passe%26%3D1&new_password=nouveau+secret");
  }

  // Then the site opens, and its entry page gets the stored session from the program.
  auto seen = site().wait_report(page_report("open"), kScreenTimeout);
  ASSERT_TRUE(seen) << "open.php did not report";
  EXPECT_EQ((*seen)["bridge"], true);
  EXPECT_EQ((*seen)["open"], nlohmann::json({{"url", (*tap)->url("/open.php")},
                                             {"user_id", opened.user_id},
                                             {"sid", opened.sid}}));
  EXPECT_EQ((*seen)["session"], "ok");
  EXPECT_EQ(api().account("marie")->password, "nouveau secret");
  EXPECT_FALSE(api().account("marie")->must_change);
  EXPECT_EQ(file_text(session), session_json(opened));
}

TEST_F(AccountTest, HelpAndSignUpPagesThenTheAdoptedSessionOpensTheSite) {
  auto run = launch_program();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(wait_for_view(display(), shot_path("sign-in.png"),
                            [](const StartPageView& v) { return v.sign_in(); }));

  // "Mot de passe oublié ?" (after the two fields and the button) opens the site's help page,
  // whose button brings the start page back.
  std::size_t mark = site().request_mark();
  ASSERT_TRUE(press({"Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(site().wait_request(page_load("/help.php"), kScreenTimeout, mark));
  auto help = site().wait_report(page_report("help"), kScreenTimeout);
  ASSERT_TRUE(help) << "help.php did not report";
  EXPECT_EQ((*help)["bridge"], true);
  mark = site().request_mark();
  ASSERT_TRUE(press({"Return"}));
  ASSERT_TRUE(site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark))
      << "the start page did not come back";
  ASSERT_TRUE(wait_for_view(display(), shot_path("sign-in-again.png"),
                            [](const StartPageView& v) { return v.sign_in(); }));

  // "Créer un compte" opens the sign-up page; the account it creates is handed to the program.
  mark = site().request_mark();
  ASSERT_TRUE(press({"Tab", "Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(site().wait_request(page_load("/signup.php"), kScreenTimeout, mark));
  ASSERT_TRUE(site().wait_report(page_report("signup", "ready"), kScreenTimeout))
      << "signup.php did not report";
  ASSERT_TRUE(type("lea"));
  ASSERT_TRUE(press({"Tab"}));
  ASSERT_TRUE(type("bienvenue"));
  ASSERT_TRUE(press({"Return"}));
  auto created = site().wait_report(page_report("signup", "created"), kScreenTimeout);
  if (!created)
    (void)display().screenshot(shot_path("signup.png"));
  ASSERT_TRUE(created) << "no account was created";
  const fixtures::OpenedSession adopted{(*created)["user"]["id"].get<int64_t>(),
                                        (*created)["sid"].get<std::string>(), "lea"};

  // The start page comes back without a reason and boots with the adopted session, which the
  // server calls open: the site opens.
  auto status = site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark);
  ASSERT_TRUE(status) << "the start page did not come back";
  EXPECT_EQ(status->body,
            "user_id=" + std::to_string(adopted.user_id) + "&sid=" + adopted.sid + "&v=0.4.6");
  EXPECT_EQ(file_text(session_file(run->folders())), session_json(adopted));
  auto seen = site().wait_report(page_report("open"), kScreenTimeout);
  ASSERT_TRUE(seen) << "open.php did not report";
  EXPECT_EQ((*seen)["open"]["sid"], adopted.sid);
  EXPECT_EQ((*seen)["username"], "lea");
  EXPECT_FALSE(site().wait_report(page_report("signup", "refused"), std::chrono::milliseconds(0)));
}

TEST_F(AccountTest, ASignInThatCannotBeStoredStillOpensTheSiteAndWebKitKeepsToTheSameFolders) {
  api().add_account({.username = "marie", .password = "secret"});
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    bool file_in_place;   // a file where the program's data folder goes
    Environment env;      // run in the folders' root
    const char* session;  // where the session goes, from the root; "" for nowhere
  } cases[] = {
      {"a file in the data folder's place", true, {}, ""},
      {"a relative HOME",
       false,
       {{"HOME", "home"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       ""},
      {"relative XDG folders",
       false,
       {{"XDG_DATA_HOME", "rel-data"}, {"XDG_CACHE_HOME", "rel-cache"}},
       "home/.local/share/com.tivenza.desktop/session.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folders = Folders::create();
    ASSERT_TRUE(folders) << folders.error();
    const fs::path root = (*folders)->root();
    const fs::path own = (*folders)->data() / "com.tivenza.desktop";
    if (c.file_in_place)
      std::ofstream(own) << "not a folder";
    auto run = launch_program({.env = c.env, .folders = *folders, .cwd = root});
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(wait_for_view(display(), shot_path("sign-in.png"),
                              [](const StartPageView& v) { return v.sign_in(); }));
    const std::size_t mark = site().request_mark();
    ASSERT_TRUE(type("marie"));
    ASSERT_TRUE(press({"Tab"}));
    ASSERT_TRUE(type("secret"));
    ASSERT_TRUE(press({"Return"}));
    ASSERT_TRUE(site().wait_request(page_load("/open.php"), kScreenTimeout, mark))
        << run->stderr_text();
    const fixtures::OpenedSession opened = api().sessions().back();
    auto seen = site().wait_report(page_report("open"), kScreenTimeout);
    ASSERT_TRUE(seen) << "open.php did not report";
    EXPECT_EQ((*seen)["open"]["sid"], opened.sid);
    EXPECT_EQ((*seen)["session"], "ok");
    run->terminate();

    if (c.file_in_place) {
      EXPECT_EQ(file_text(own), "not a folder");
    }
    if (*c.session) {
      EXPECT_EQ(file_text(root / c.session), session_json(opened));
    }
    // WebKit keeps its data beside the program's, or nowhere when the program has no folder;
    // never in folders of the working directory (where other libraries may keep caches).
    for (const char* relative :
         {"rel-data/tivenza-desktop", "rel-cache/tivenza-desktop",
          "home/.local/share/tivenza-desktop", "home/.cache/tivenza-desktop"}) {
      const bool kept_beside = *c.session && std::string_view(relative).starts_with("home/");
      EXPECT_EQ(fs::exists(root / relative), kept_beside) << relative;
    }
  }
}

}  // namespace
}  // namespace tivenza::e2e
