#include "host/net/url.h"

#include <gtest/gtest.h>

namespace host {
namespace {

Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = Url::parse(text, base);
  EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error());
  return url ? *url : *Url::parse("invalid:");
}

TEST(Url, SiteAddressesAreNormalised) {
  struct Case {
    const char* input;
    const char* href;
    const char* origin;
  } cases[] = {
      {"https://example.com/", "https://example.com/", "https://example.com"},
      {"  HTTPS://Example.COM\t", "https://example.com/", "https://example.com"},
      {"https://example.com:443", "https://example.com/", "https://example.com"},
      {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base/", "http://127.0.0.1:8080"},
      {"http://0x7f.1:8080/base/", "http://127.0.0.1:8080/base/", "http://127.0.0.1:8080"},
      {"http://[0:0::1]:80/a/../b", "http://[::1]/b", "http://[::1]"},
      {"https://user:pa%20ss@example.com/x?y#z", "https://user:pa%20ss@example.com/x?y#z",
       "https://example.com"},
      {"data:text/plain,hi", "data:text/plain,hi", "null"},
      {"file:///C|/x", "file:///C:/x", "null"},
      {"app://localhost/index.html", "app://localhost/index.html", "null"},
  };
  for (const Case& c : cases) {
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.href(), c.href) << c.input;
    EXPECT_EQ(url.origin().serialize(), c.origin) << c.input;
  }
}

TEST(Url, ComponentsOfAParsedAddress) {
  const Url url = must_parse("http://user:pw@127.0.0.1:8080/base/open.php?x=1&y=%20#top");
  EXPECT_EQ(url.protocol(), "http:");
  EXPECT_EQ(url.scheme(), "http");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "pw");
  EXPECT_EQ(url.host(), "127.0.0.1:8080");
  EXPECT_EQ(url.hostname(), "127.0.0.1");
  EXPECT_EQ(url.host_kind(), HostKind::kIpv4);
  EXPECT_EQ(url.port(), "8080");
  EXPECT_EQ(url.port_number(), 8080);
  EXPECT_EQ(url.pathname(), "/base/open.php");
  EXPECT_EQ(url.search(), "?x=1&y=%20");
  EXPECT_EQ(url.hash(), "#top");
  const auto pairs = url.query_pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "y");
  EXPECT_EQ(pairs[1].second, " ");

  const Origin origin = url.origin();
  EXPECT_FALSE(origin.opaque);
  EXPECT_EQ(origin.scheme, "http");
  EXPECT_EQ(origin.host, "127.0.0.1");
  EXPECT_EQ(origin.port, 8080);
}

TEST(Url, ResolvesRelativeReferencesAgainstTheSite) {
  struct Case {
    const char* base;
    const char* relative;
    const char* want;
  } cases[] = {
      {"https://example.com/", "api/auth.php", "https://example.com/api/auth.php"},
      {"https://example.com", "open.php?x=1", "https://example.com/open.php?x=1"},
      {"http://127.0.0.1:8080/base/", "api/auth.php", "http://127.0.0.1:8080/base/api/auth.php"},
      {"http://127.0.0.1:8080/base/", "open.php?x=1", "http://127.0.0.1:8080/base/open.php?x=1"},
      {"https://example.com/app", "api/status.php", "https://example.com/api/status.php"},
      {"https://example.com/app/?q=1#f", "api/app.php?updater=1",
       "https://example.com/app/api/app.php?updater=1"},
      {"https://example.com/a/b/", "../c", "https://example.com/a/c"},
      {"https://example.com/a/", "/root", "https://example.com/root"},
      {"https://example.com/a/", "//other.org/x", "https://other.org/x"},
      {"https://example.com/a/", "#frag", "https://example.com/a/#frag"},
      {"https://example.com/a/", "http://else.org", "http://else.org/"},
  };
  for (const Case& c : cases) {
    const Url base = must_parse(c.base);
    const Url url = must_parse(c.relative, &base);
    EXPECT_EQ(url.href(), c.want) << c.relative << " against " << c.base;
  }
}

TEST(Url, RejectsBadAddressesWithAReason) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "missing scheme"},
      {"api/auth.php", "missing scheme"},
      {"https://", "missing host"},
      {"https://user@/x", "missing host"},
      {"http://exa mple.com/", "invalid host"},
      {"http://example.com:99999/", "port out of range"},
      {"http://example.com:8o/", "invalid port"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
  const Url opaque = must_parse("data:text/plain,x");
  EXPECT_FALSE(Url::parse("api/auth.php", &opaque));
}

TEST(Url, HostsGoThroughDomainToAscii) {
  const std::string long_label(70, 'a');  // kept: no DNS length limits
  const std::optional<std::string> fails;
  struct Case {
    std::string input;
    std::optional<std::string> hostname;
  } cases[] = {
      {"http://EXAMPLE.com./", "example.com."},
      {"http://%45x.org/", "ex.org"},
      {"http://ab--c.-x-.org/", "ab--c.-x-.org"},
      {"http://" + long_label + ".org/", long_label + ".org"},
      {"http://bücher.DE/", "xn--bcher-kva.de"},
      {"http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"http://a。b/", "a.b"},
      // Symbols that UTS #46 allows but IDNA2008 does not, and their A-labels.
      {"http://☃.net/", "xn--n3h.net"},
      {"http://xn--n3h.net/", "xn--n3h.net"},
      {"http://💩.la/", "xn--ls8h.la"},
      // A right-to-left label ending in a symbol breaks the bidi rule.
      {"http://א☃.com/", fails},
      {"http://xn--4db006n.com/", fails},
      // Zero-width joiners outside their permitted context.
      {"http://a\u200Db.com/", fails},
      {"http://\u200D☃.com/", fails},
      {"http://a%00b.com/", fails},
      {"http://a%25b.com/", fails},
      {"http://%C2%AD/", fails},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    if (!c.hostname) {
      EXPECT_FALSE(url) << c.input << " gave " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->hostname(), *c.hostname) << c.input;
    EXPECT_EQ(must_parse(url->href()).href(), url->href()) << "reparsing " << c.input;
  }
}

TEST(Url, InvalidUtf8InInputBecomesReplacementCharacters) {
  EXPECT_EQ(must_parse("https://x/\xFF\xC3?\xE2\x82").href(),
            "https://x/%EF%BF%BD%EF%BF%BD?%EF%BF%BD");
}

TEST(Url, ReplacesQueryAndFragment) {
  Url url = must_parse("https://example.com/p?old#frag");
  url.set_query("u=a b'c");
  EXPECT_EQ(url.href(), "https://example.com/p?u=a%20b%27c#frag");
  EXPECT_EQ(url.hash(), "#frag");
  url.set_fragment(std::nullopt);
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://example.com/p");
  EXPECT_EQ(url.query(), std::nullopt);
  url.set_fragment("a`b");
  url.set_query("");
  EXPECT_EQ(url.href(), "https://example.com/p?#a%60b");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.query(), "");
  EXPECT_EQ(url.fragment(), "a%60b");
  // The result reads back as the same URL.
  EXPECT_EQ(must_parse(url.href()).href(), url.href());
}

TEST(FormUrlencoded, EncodesBytes) {
  EXPECT_EQ(form_urlencode_bytes("PC Windows · App 0.4.6"), "PC+Windows+%C2%B7+App+0.4.6");
  EXPECT_EQ(form_urlencode_bytes("aZ09*-._ +&=%~!'()/\x01\xFF"),
            "aZ09*-._+%2B%26%3D%25%7E%21%27%28%29%2F%01%FF");
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"user", "jo@x.fr"}, {"pass", "a&b=c"}, {"", ""}, {"é", "1 2"}};
  EXPECT_EQ(serialize_form_urlencoded(pairs), "user=jo%40x.fr&pass=a%26b%3Dc&=&%C3%A9=1+2");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

TEST(FormUrlencoded, ParsesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("u=https%3A%2F%2Fx.org%2Fa+b&k=img&u=second"),
            (Pairs{{"u", "https://x.org/a b"}, {"k", "img"}, {"u", "second"}}));
  EXPECT_EQ(parse_form_urlencoded("&&a&=b&c==d&%2B=%2b+"),
            (Pairs{{"a", ""}, {"", "b"}, {"c", "=d"}, {"+", "+ "}}));
  // Bad escapes stay as written; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(parse_form_urlencoded("a=%zz%4&b=%FF%C3%A9%E2%82"),
            (Pairs{{"a", "%zz%4"}, {"b", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
}

TEST(FormUrlencoded, RoundTripsThroughTheSerialiser) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a b", "c+d"}, {"x=y", "&"}, {"€", "%41"}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace host
