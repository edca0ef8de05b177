#include "vlc/stream_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vlc {
namespace {

template <class Texts>
void expect_refused(const Texts& texts) {
  for (std::string_view text : texts) {
    auto checked = check_stream_address(text);
    ASSERT_FALSE(checked) << text.substr(0, 80);
    EXPECT_EQ(checked.error(), "Adresse invalide");
  }
}

TEST(StreamAddress, NetworkStreamsOnly) {
  const std::string opened[] = {
      "http://iptv.example/live/42.ts",
      "HTTPS://IPTV.example:443/a b.m3u8?t=1&u=file:///x",
      "rtsp://10.0.0.5:554/stream",
      "rtsps://cam.example/s",
      "rtmp://live.example/app/key",
      "rtmps://live.example/app",
      "rtp://239.0.0.1:5004",
      "udp://@239.1.1.1:1234",
      "udp://10.0.0.1@239.1.1.1:1234",
      "mms://media.example/a",
      "mmsh://media.example/a",
      "mmst://media.example/a",
      "mmsu://media.example/a",
      "srt://relay.example:9000",
      "http://user:pass@[::1]:8080/x",
      "http://a.example/" + std::string(kMaxStreamAddress - 17, 'a'),
  };
  for (const std::string& text : opened)
    EXPECT_TRUE(check_stream_address(text)) << text.substr(0, 80);

  const std::string refused[] = {
      // No scheme, or one that is no network stream's.
      "",
      "/live/42.ts",
      "live/42.ts",
      "//iptv.example/live/42.ts",
      "iptv.example/live/42.ts",
      "file:///etc/passwd",
      "FILE:///etc/passwd",
      "file://localhost/etc/passwd",
      "screen://",
      "v4l2://",
      "v4l2:///dev/video0",
      "alsa://",
      "dvb-t://frequency=1",
      "cdda:///dev/sr0",
      "rist://127.0.0.1:9",
      "ftp://a.example/x.ts",
      "smb://a.example/x.ts",
      "javascript:alert(1)",
      "data:video/mp2t,x",
      "C:\\Users\\x.ts",
      // libVLC would read another scheme, or a forced demux, than the URL parser.
      "http:a.example/x",
      "http:\\\\a.example\\x",
      "http:file:///etc/passwd",
      " http://a.example/x",
      "http/ts://a.example/x",
      "ht\ttp://a.example/x",
      "http://a.example/x\n",
      std::string("http://a.example/x\0", 19),
      std::string("http://a.example/\0/etc/passwd", 29),
      "http://a.example/\x7f",
      // A stream scheme without a host.
      "rtsp:///stream",
      "udp://@:1234",
      "http://",
      "http://a.example/" + std::string(kMaxStreamAddress - 16, 'a'),
  };
  expect_refused(refused);
}

// Where libVLC's udp and rtp accesses would listen: "[source[:port]]@[group][:port]", and without
// '@' udp names the source, rtp the group.
TEST(StreamAddress, DatagramsOnlyFromAGroupAnySenderOrANamedSource) {
  const char* opened[] = {
      "udp://@239.255.0.1:1234",
      "udp://@224.0.0.1",
      "UDP://@239.255.255.250:1900#x",
      "udp://@[ff0e::1]:1234",
      "udp://@[FF02::1:3]:5000",
      "udp://10.0.0.1@239.1.1.1:1234",
      "udp://[2001:db8::7]:5000@[ff3e::8000:1]:1234",
      "rtp://239.0.0.1:5004",
      "rtp://@239.0.0.1:5004",
      "rtp://[ff15::abcd]:5004",
      "rtp://192.168.1.2@232.1.1.1:5004",
  };
  for (const char* text : opened)
    EXPECT_TRUE(check_stream_address(text)) << text;

  const char* refused[] = {
      // Every interface, in the spellings the resolver reads as the wildcard address.
      "udp://@0.0.0.0:1234",
      "udp://@[::]:1237",
      "udp://@0:1239",
      "udp://@0x0:1234",
      "udp://@00:1234",
      "udp://@0.0:1234",
      "udp://@[::ffff:0.0.0.0]:1234",
      "udp://@[0:0:0:0:0:0:0:0]:1234",
      "udp://@[]:1234",
      "udp://@#239.1.1.1:1234",
      "rtp://@0.0.0.0:5004",
      "rtp://0.0.0.0:5006",
      "rtp://[::]:5006",
      "rtp://[0.0.0.0]:5006",
      "rtp://#@239.0.0.1:5004",
      // A local unicast address, or one the resolver reads as one.
      "udp://@127.0.0.1:1234",
      "udp://@2130706433:1234",
      "udp://@0x7f000001:1234",
      "udp://@127.1:1234",
      "udp://@192.168.1.2:1234",
      "udp://@[::1]:1234",
      "rtp://127.0.0.1:5004",
      "rtp://10.0.0.5:5004",
      "rtp://@[fe80::1]:5004",
      // A group spelled so that libVLC reads another host, or a name.
      "udp://@239.001.1.1:1234",
      "udp://@239.1.1.1.:1234",
      "udp://@239.1.1.1/live:1234",
      "udp://@[ff02::1%eth0]:1234",
      "udp://@[ff02::1]x:1234",
      "udp://@[ff02::1:1234",
      "udp://@239.1.1.1@0.0.0.0:1234",
      "udp://@group.example:1234",
      "rtp://group.example:5004",
      // No group: udp binds every interface, whatever source it names.
      "udp://10.0.0.1:5000",
      "udp://[2001:db8::1]:5000",
      "udp://127.0.0.1:5000",
      "udp://10.0.0.1@:5000",
      "rtp://10.0.0.1@:5004",
      // No source to filter by: a group, the wildcard or broadcast as the source.
      "udp://239.1.1.1:1234",
      "udp://0.0.0.0:1234",
      "udp://255.255.255.255:1234",
      "udp://[::]:1234",
      "udp://source.example:1234",
      "udp://239.1.1.1@239.2.2.2:1234",
      "udp://0.0.0.0@239.2.2.2:1234",
      "udp://10.0.0.1@127.0.0.1:1234",
      "rtp://[ff02::1]@239.0.0.1:5004",
  };
  expect_refused(refused);
}

}  // namespace
}  // namespace vlc
