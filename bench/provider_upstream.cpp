// The provider for the gateway benchmark (bench/provider.py): a loopback server answering
//   /image/<anything>  20 KiB of image/png
//   /list.json         1 MiB of application/json
//   /big.m3u           100 MiB of audio/x-mpegurl
// each with Access-Control-Allow-Origin "*" (so that a page can also fetch it directly) and
// Cache-Control "no-store". It prints its port, then serves until killed.
#include <httplib.h>

#include <cstdio>
#include <string>

namespace {

std::string filled(size_t size, const char* unit) {
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size)
    out += unit;
  out.resize(size);
  return out;
}

}  // namespace

int main() {
  const std::string image = filled(20 * 1024, "\x89PNG-bench-image-bytes-");
  std::string list = "[" + filled((1 << 20) - 2, "{\"id\":1,\"name\":\"Chaine\"},") + "]";
  const std::string big = filled(100 << 20, "#EXTINF:-1,Chaine\nhttp://stream.example/1\n");

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  auto answer = [](httplib::Response& res, const std::string& body, const char* type) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, type);
  };
  server.Get(R"(/image/.*)", [&](const httplib::Request&, httplib::Response& res) {
    answer(res, image, "image/png");
  });
  server.Get("/list.json", [&](const httplib::Request&, httplib::Response& res) {
    answer(res, list, "application/json");
  });
  server.Get("/big.m3u", [&](const httplib::Request&, httplib::Response& res) {
    answer(res, big, "audio/x-mpegurl");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
