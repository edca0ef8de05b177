#include "vlc/udp_guard/multicast_bind.h"

#include <gtest/gtest.h>

namespace vlc {
namespace {

TEST(MulticastBindTest, OnlyALiteralGroupAfterTheAtPasses) {
  struct Case {
    const char* location;
    bool passes;
  };
  const Case cases[] = {
      {"@239.255.0.1:1234", true},
      {"@224.0.0.251", true},
      {"10.0.0.7@232.1.2.3:5000", true},
      {"@[ff02::1]:1234", true},
      {"[2001:db8::1]@[ff3e::8000:1]:1234", true},
      // Every interface, in each spelling libVLC accepts.
      {"@:1234", false},
      {"@", false},
      {"", false},
      {"@0:1239", false},
      {"@0.0.0.0:1234", false},
      {"@[::]:1237", false},
      // Unicast, named or no bind address: a local address or every interface.
      {"@127.0.0.1:1234", false},
      {"@192.168.1.10:1234", false},
      {"@240.0.0.1:1234", false},
      {"@[::1]:1234", false},
      {"@[::ffff:239.1.1.1]:1234", false},
      {"@localhost:1234", false},
      {"239.255.0.1:1234", false},
      // Forms that do not parse.
      {"@239.255.0.1:", false},
      {"@239.255.0.1:65536", false},
      {"@239.255.0.1:12x", false},
      {"@239.255.0.1/path", false},
      {"@ff02::1", false},
      {"@[ff02::1", false},
      {"@[ff02::1]x", false},
      {"@239.255.0.1@239.255.0.2:1", false},
      {"@0xEF.0.0.1:1", false},
      {"@239.1:1234", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binds_multicast_group(c.location), c.passes) << c.location;
  }
}

}  // namespace
}  // namespace vlc
