#include "vlc/stream_address.h"

#include <gtest/gtest.h>

#include <string>

namespace vlc {
namespace {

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
  for (const std::string& text : refused) {
    auto checked = check_stream_address(text);
    ASSERT_FALSE(checked) << text.substr(0, 80);
    EXPECT_EQ(checked.error(), "Adresse invalide");
  }
}

}  // namespace
}  // namespace vlc
