/*
 * Checks the redirect rule without a network: which status and Location pairs count as redirects,
 * where follow_redirect leads or why it refuses, and which Referer referer_of gives, each through
 * tables of cases parsed with Url::parse.
 */
#include "host/net/redirect.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Redirect, OnlyTheFiveRedirectStatusesWithALocationAreFollowed) {
  const std::string location = "/next";
  const std::string empty;
  // Every status from 100 to 599: only the five listed follow a non-empty Location, and none
  // follows an empty or missing one.
  for (int status = 100; status < 600; ++status) {
    const bool followed =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    EXPECT_EQ(is_redirect(status, &location), followed) << status;
    EXPECT_FALSE(is_redirect(status, &empty)) << status;
    EXPECT_FALSE(is_redirect(status, nullptr)) << status;
  }
}

TEST(Redirect, WhereARedirectLeadsAndWhichAreRefused) {
  const Origin a = Url::parse("https://a.example/")->origin();
  const Origin plain_a = Url::parse("http://a.example:8080/")->origin();
  const struct {
    const char* from;
    int status;
    const char* location;
    bool is_post;
    // {false} sets https_to_http to false; {true, a} allows downgrades but keeps redirects within
    // origin a.
    RedirectRules rules;
    const char* to;  // nullptr: refused
    bool becomes_get;
  } cases[] = {
      {"https://a.example/x/y?q", 302, "z", false, {}, "https://a.example/x/z", false},
      {"https://a.example/",
       301,
       "https://b.example:8443/p",
       false,
       {},
       "https://b.example:8443/p",
       false},
      {"http://a.example/", 302, "https://a.example/", false, {}, "https://a.example/", false},
      {"http://a.example/", 302, "http://b.example/", false, {}, "http://b.example/", false},
      // A downgrade from https is refused unless allowed, however the address is written.
      {"https://a.example/", 302, "http://a.example/", false, {false}, nullptr, false},
      {"https://a.example/", 307, "HTTP://b.example/", false, {false}, nullptr, false},
      {"https://a.example/", 302, "//b.example/", false, {false}, "https://b.example/", false},
      {"https://a.example/", 302, "http://a.example/", false, {}, "http://a.example/", false},
      // Other schemes, and addresses that are no URL.
      {"https://a.example/", 302, "file:///etc/passwd", false, {}, nullptr, false},
      {"http://a.example/", 302, "data:text/plain,x", false, {}, nullptr, false},
      {"http://a.example/", 302, "ftp://a.example/", false, {}, nullptr, false},
      {"http://a.example/", 302, "http://[::1", false, {}, nullptr, false},
      // Within an origin: its paths only; another host, port or scheme is refused, an upgrade
      // to https of the same host and port included.
      {"https://a.example/x", 307, "/api/y?z", true, {true, a}, "https://a.example/api/y?z", false},
      {"https://a.example/x",
       302,
       "https://A.EXAMPLE:443/y",
       false,
       {true, a},
       "https://a.example/y",
       false},
      {"https://a.example/x", 307, "https://b.example/x", true, {true, a}, nullptr, false},
      {"https://a.example/x", 302, "https://a.example:8443/x", false, {true, a}, nullptr, false},
      {"https://a.example/x", 308, "//evil.example/x", true, {true, a}, nullptr, false},
      {"http://a.example:8080/",
       308,
       "https://a.example:8080/",
       true,
       {true, plain_a},
       nullptr,
       false},
      {"https://b.example/", 302, "https://b.example/", false, {true, a}, nullptr, false},
      {"https://a.example/", 302, "/", false, {true, Origin{}}, nullptr, false},
      // A POST becomes a GET on 301, 302 and 303 only.
      {"http://a.example/", 301, "/p", true, {}, "http://a.example/p", true},
      {"http://a.example/", 302, "/p", true, {}, "http://a.example/p", true},
      {"http://a.example/", 303, "/p", true, {}, "http://a.example/p", true},
      {"http://a.example/", 307, "/p", true, {}, "http://a.example/p", false},
      {"http://a.example/", 308, "/p", true, {}, "http://a.example/p", false},
      {"http://a.example/", 303, "/p", false, {}, "http://a.example/p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.status) + " " + c.location);
    auto from = Url::parse(c.from);
    ASSERT_TRUE(from);
    auto target = follow_redirect(*from, c.status, c.location, c.is_post, c.rules);
    if (c.to == nullptr) {
      EXPECT_FALSE(target) << target->url.href();
      continue;
    }
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->url.href(), c.to);
    EXPECT_EQ(target->becomes_get, c.becomes_get);
  }
  // The refusal's message is checked word for word as well.
  auto downgrade =
      follow_redirect(*Url::parse("https://a.example/"), 302, "http://a.example/", false, {false});
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error(), "refused a redirect from https to http");
}

// Credentials and fragment are never carried; the path and query go along only within one origin.
TEST(Redirect, TheRefererCarriesThePathWithinTheOriginOnly) {
  const struct {
    const char* from;
    const char* to;
    const char* referer;  // nullptr: none
  } cases[] = {
      {"https://u:p@a.example:8443/x?q=1#frag", "https://a.example:8443/y",
       "https://a.example:8443/x?q=1"},
      {"http://127.0.0.1:8080/dl/a?token=SECRET", "http://127.0.0.1:9090/a",
       "http://127.0.0.1:8080/"},
      {"https://u:p@a.example/dl?token=SECRET#f", "https://cdn.example/a", "https://a.example/"},
      {"http://a.example/dl?token=SECRET", "https://a.example/dl", "http://a.example/"},
      {"https://a.example/dl?token=SECRET", "http://a.example/dl", nullptr},
      {"https://a.example/dl?token=SECRET", "http://b.example/dl", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    const auto referer = referer_of(*Url::parse(c.from), *Url::parse(c.to));
    if (c.referer == nullptr)
      EXPECT_FALSE(referer) << *referer;
    else
      EXPECT_EQ(referer, c.referer);
  }
}

}  // namespace
}  // namespace host
