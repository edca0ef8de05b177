#include "host/net/redirect.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Redirect, WhichResponsesAreFollowed) {
  const std::string location = "/next";
  const std::string empty;
  EXPECT_TRUE(is_redirect(302, &location));
  EXPECT_TRUE(is_redirect(308, &location));
  EXPECT_FALSE(is_redirect(200, &location));
  EXPECT_FALSE(is_redirect(400, &location));
  EXPECT_FALSE(is_redirect(302, &empty));
  EXPECT_FALSE(is_redirect(302, nullptr));
}

TEST(Redirect, WhereARedirectLeadsAndWhichAreRefused) {
  const struct {
    const char* from;
    int status;
    const char* location;
    bool is_post;
    bool allow_https_to_http;
    const char* to;  // nullptr: refused
    bool becomes_get;
  } cases[] = {
      {"https://a.example/x/y?q", 302, "z", false, false, "https://a.example/x/z", false},
      {"https://a.example/", 301, "https://b.example:8443/p", false, false,
       "https://b.example:8443/p", false},
      {"http://a.example/", 302, "https://a.example/", false, false, "https://a.example/", false},
      {"http://a.example/", 302, "http://b.example/", false, false, "http://b.example/", false},
      // A downgrade from https is refused unless allowed, however the address is written.
      {"https://a.example/", 302, "http://a.example/", false, false, nullptr, false},
      {"https://a.example/", 307, "HTTP://b.example/", false, false, nullptr, false},
      {"https://a.example/", 302, "//b.example/", false, false, "https://b.example/", false},
      {"https://a.example/", 302, "http://a.example/", false, true, "http://a.example/", false},
      // Other schemes, and addresses that are no URL.
      {"https://a.example/", 302, "file:///etc/passwd", false, true, nullptr, false},
      {"http://a.example/", 302, "data:text/plain,x", false, true, nullptr, false},
      {"http://a.example/", 302, "ftp://a.example/", false, true, nullptr, false},
      {"http://a.example/", 302, "http://[::1", false, true, nullptr, false},
      // A POST becomes a GET on 301, 302 and 303 only.
      {"http://a.example/", 301, "/p", true, false, "http://a.example/p", true},
      {"http://a.example/", 302, "/p", true, false, "http://a.example/p", true},
      {"http://a.example/", 303, "/p", true, false, "http://a.example/p", true},
      {"http://a.example/", 307, "/p", true, false, "http://a.example/p", false},
      {"http://a.example/", 308, "/p", true, false, "http://a.example/p", false},
      {"http://a.example/", 303, "/p", false, false, "http://a.example/p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.status) + " " + c.location);
    auto from = Url::parse(c.from);
    ASSERT_TRUE(from);
    auto target = follow_redirect(*from, c.status, c.location, c.is_post, c.allow_https_to_http);
    if (c.to == nullptr) {
      EXPECT_FALSE(target) << target->url.href();
      continue;
    }
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->url.href(), c.to);
    EXPECT_EQ(target->becomes_get, c.becomes_get);
  }
  auto downgrade =
      follow_redirect(*Url::parse("https://a.example/"), 302, "http://a.example/", false, false);
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error(), "refused a redirect from https to http");
}

TEST(Redirect, TheRefererHasNoCredentialsNorFragment) {
  EXPECT_EQ(referer_of(*Url::parse("https://u:p@a.example:8443/x?q=1#frag")),
            "https://a.example:8443/x?q=1");
}

}  // namespace
}  // namespace host
