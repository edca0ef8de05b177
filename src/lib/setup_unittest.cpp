/*
 * Checks the parts of the setup hook that can be tested alone: the update address resolved against
 * the site address, the two permission sets, and the decisions a permission authority makes once
 * both sets are granted. Each test builds its own PermissionAuthority from
 * config::make_permission_table() and a ResolvedPermissions with has_app_manifest set. The
 * expected decisions therefore depend only on that table and on the two set functions. Each
 * failure message prints the case's input, so the failing row can be found in its table.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

#include "config/app_permissions.h"

namespace tivenza {
namespace {

// Parses a test address and reports a parse failure as a test failure that names the text. Every
// text passed here is expected to parse, because the result is dereferenced right after.
host::Url url(std::string_view text) {
  auto u = host::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

// The endpoint is resolved relative to the site address. A site path without a trailing slash
// loses its last segment, so "/app" gives "/api/app.php?updater=1". A path ending in "/" keeps it,
// so "/app/" gives "/app/api/...". The site's own query and fragment never reach the endpoint.
TEST(Setup, UpdateEndpointResolvesAgainstTheSiteAddress) {
  struct Case {
    const char* site;
    const char* endpoint;
  } cases[] = {
      {"https://site.example/", "https://site.example/api/app.php?updater=1"},
      {"https://site.example/app", "https://site.example/api/app.php?updater=1"},
      {"https://site.example/app/", "https://site.example/app/api/app.php?updater=1"},
      {"https://site.example/app/?x=1#top", "https://site.example/app/api/app.php?updater=1"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/app.php?updater=1"},
  };
  for (const Case& c : cases) {
    auto endpoint = update_endpoint_url(url(c.site));
    ASSERT_TRUE(endpoint) << c.site;
    EXPECT_EQ(endpoint->href(), c.endpoint) << c.site;
  }
}

// The pattern keeps only the origin, whatever the site's path. The default port 443 is dropped
// from https, while a port such as 8443 stays. A host with non-ASCII letters appears in the ASCII
// form that the Url serializes.
TEST(Setup, SitePermissionSetCoversTheWholeOrigin) {
  struct Case {
    const char* site;
    const char* pattern;
  } cases[] = {
      {"https://site.example/app/", "https://site.example/*"},
      {"https://site.example:443/", "https://site.example/*"},
      {"https://site.example:8443/x", "https://site.example:8443/*"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/*"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/*"},
  };
  for (const Case& c : cases) {
    host::Capability set = site_permission_set(url(c.site));
    EXPECT_EQ(set.remote_urls, std::vector<std::string>{c.pattern}) << c.site;
    // The site set grants no local access and is bound to the single window labelled "tivenza".
    EXPECT_FALSE(set.local);
    EXPECT_EQ(set.windows, std::vector<std::string>{"tivenza"});
  }
  // The start page's set is the reverse: local pages only, with no remote pattern.
  EXPECT_TRUE(shell_permission_set().local);
  EXPECT_TRUE(shell_permission_set().remote_urls.empty());
}

// Which page may call which command, with both sets granted for https://site.example/app/.
TEST(Setup, PermissionDecisions) {
  // Both sets are added under the window label "tivenza" before any decision is asked. If either
  // add fails, the test stops.
  host::ResolvedPermissions resolved;
  resolved.has_app_manifest = true;
  host::PermissionAuthority authority(config::make_permission_table(), resolved);
  ASSERT_TRUE(authority.add_capability(shell_permission_set(), "tivenza"));
  ASSERT_TRUE(
      authority.add_capability(site_permission_set(url("https://site.example/app/")), "tivenza"));

  // The start page's query and the site page's path, query and fragment are there to show that
  // these parts do not change a decision. Only the scheme and host of the start page, and the
  // site's origin, are matched.
  constexpr const char* kShell = "tivenza://localhost/index.html?r=logout";
  constexpr const char* kSite = "https://site.example/watch/1?x=2#t";
  // top is false for a call from a subframe. allowed is the decision the authority must return for
  // that caller.
  struct Case {
    const char* command;
    const char* url;
    const char* window;
    bool top;
    bool allowed;
  } cases[] = {
      // The start page: its eight commands and its window commands.
      {"shell_boot", kShell, "tivenza", true, true},
      {"shell_login", kShell, "tivenza", true, true},
      {"shell_set_password", kShell, "tivenza", true, true},
      {"shell_page", kShell, "tivenza", true, true},
      {"shell_open", kShell, "tivenza", true, true},
      {"shell_home", kShell, "tivenza", true, true},
      {"app_update", kShell, "tivenza", true, true},
      {"app_update_progress", kShell, "tivenza", true, true},
      {"plugin:window|internal_toggle_maximize", kShell, "tivenza", true, true},
      {"plugin:window|start_dragging", kShell, "tivenza", true, true},
      {"plugin:window|close", kShell, "tivenza", true, true},
      {"plugin:window|start_resize_dragging", kShell, "tivenza", true, false},
      {"vlc_open", kShell, "tivenza", true, false},
      {"window_pip", kShell, "tivenza", true, false},
      {"app_status", kShell, "tivenza", true, false},
      {"shell_adopt", kShell, "tivenza", true, false},
      // The site's pages: their twenty commands, nothing of the start page's own.
      {"vlc_open", kSite, "tivenza", true, true},
      {"vlc_fit", kSite, "tivenza", true, true},
      {"window_pip", kSite, "tivenza", true, true},
      {"app_status", kSite, "tivenza", true, true},
      {"app_update", kSite, "tivenza", true, true},
      {"app_update_progress", kSite, "tivenza", true, true},
      {"shell_open", kSite, "tivenza", true, true},
      {"shell_home", kSite, "tivenza", true, true},
      {"shell_adopt", kSite, "tivenza", true, true},
      {"plugin:window|start_resize_dragging", kSite, "tivenza", true, true},
      {"plugin:window|internal_toggle_maximize", kSite, "tivenza", true, false},
      {"shell_boot", kSite, "tivenza", true, false},
      {"shell_login", kSite, "tivenza", true, false},
      {"shell_set_password", kSite, "tivenza", true, false},
      {"shell_page", kSite, "tivenza", true, false},
      // Pages outside the site's origin, in subframes, or in other windows: nothing.
      {"app_update_progress", "https://site.example/outside/app/", "tivenza", true, true},
      {"app_update_progress", "https://other.example/", "tivenza", true, false},
      {"app_update_progress", "http://site.example/", "tivenza", true, false},
      {"app_update_progress", "https://site.example:8443/", "tivenza", true, false},
      {"app_update_progress", "https://sub.site.example/", "tivenza", true, false},
      {"app_update_progress", kSite, "tivenza", false, false},
      {"app_update_progress", kShell, "tivenza", false, false},
      {"app_update_progress", kSite, "other", true, false},
      {"app_update_progress", "tivenza://elsewhere/index.html", "tivenza", true, false},
      {"app_update_progress", "about:blank", "tivenza", true, false},
      // Names that are no command, or host commands nobody was granted.
      {"shell_Boot", kShell, "tivenza", true, false},
      {"nothing", kSite, "tivenza", true, false},
      {"plugin:window|set_title", kSite, "tivenza", true, false},
      {"plugin:window|is_maximized", kShell, "tivenza", true, false},
  };
  // The caller is given as window label, page address and top-frame flag, in the order allows
  // takes them.
  for (const Case& c : cases) {
    EXPECT_EQ(authority.allows(c.command, {c.window, c.url, c.top}), c.allowed)
        << c.command << " from " << c.url << " in " << c.window << (c.top ? "" : " (subframe)");
  }
}

// An authority with the table but no capability refuses everything, even the start page's own
// first command. Commands only work once the sets have been added.
TEST(Setup, NoCommandBeforeThePermissionSetsAreAdded) {
  host::ResolvedPermissions resolved;
  resolved.has_app_manifest = true;
  host::PermissionAuthority authority(config::make_permission_table(), resolved);
  EXPECT_FALSE(authority.allows("shell_boot", {"tivenza", "tivenza://localhost/index.html"}));
  EXPECT_FALSE(authority.allows("plugin:window|close", {"tivenza", "tivenza://localhost/"}));
}

// One unknown permission name makes add_capability fail with an error that names it. None of the
// set's valid permissions take effect either: shell_boot, which the plain start-page set grants,
// is still refused afterwards.
TEST(Setup, PermissionSetNamingAnUnknownPermissionIsRefusedWhole) {
  host::PermissionAuthority authority(config::make_permission_table(), {true});
  host::Capability set = shell_permission_set();
  set.permissions.push_back("allow-everything");
  auto added = authority.add_capability(set, "tivenza");
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().find("allow-everything"), std::string::npos);
  EXPECT_FALSE(authority.allows("shell_boot", {"tivenza", "tivenza://localhost/index.html"}));
}

}  // namespace
}  // namespace tivenza
