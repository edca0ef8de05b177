// Test helpers: a loopback account server that answers each path as the test says and records
// what reached it, a raw socket server for exact request bytes and broken replies, and
// coroutine and folder helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "host/net/url.h"
#include "host/runtime/blocking_await.h"
#include "host/runtime/runtime.h"
#include "shell/account_client.h"
#include "tests/fixtures/loopback_server.h"

namespace tivenza::shell::fixtures {

using host::blocking_await;

// Requests go straight to the loopback servers, whatever proxy the environment names.
inline void bypass_proxies() {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
}

// A TCP socket bound to a free port of 127.0.0.1 (listening with a backlog of 16 when `listen`),
// and that port.
inline int bind_loopback(bool listen, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (listen)
    ::listen(fd, 16);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

// A TCP socket on 127.0.0.1 that listens and never accepts: connections to it succeed (the
// kernel completes them) and stay silent.
class SilentPort {
 public:
  SilentPort() { fd_ = bind_loopback(true, port_); }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that nothing listens on: connections to it are refused. The socket stays
// bound, never listening, until the test process ends, so that no other server can take the
// port meanwhile.
inline uint16_t closed_port() {
  uint16_t port = 0;
  bind_loopback(false, port);
  return port;
}

// Client settings for tests: the probe goes to a loopback port.
inline AccountClientSettings loopback_settings(uint16_t probe_port) {
  AccountClientSettings s;
  s.probe_host = "127.0.0.1";
  s.probe_port = probe_port;
  return s;
}

// A loopback account server (cpp-httplib). Every POST is recorded; a path without a reply set
// is answered 404 with a text body.
class AccountServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // a Location header when not empty
  };
  struct Request {
    std::string path;
    std::string body;
    httplib::Headers headers;
  };

  AccountServer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.path, req.body, req.headers});
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        res.set_content("no reply for " + req.path, "text/plain");
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty())
        res.set_header("Location", it->second.location);
      res.set_content(it->second.body, "application/json");
    });
    // One request per connection, so that stopping never waits for an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    loopback_.start();
  }

  void reply(const std::string& path, int status, std::string body, std::string location = "") {
    std::lock_guard lock(mutex_);
    replies_[path] = {status, std::move(body), std::move(location)};
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int port() const { return loopback_.port(); }
  // The site address: this server with `path`.
  host::Url site(std::string_view path = "/app/") const {
    return *host::Url::parse(loopback_.url(path));
  }
  std::string url(std::string_view path) const { return loopback_.url(path); }

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
  tivenza::fixtures::LoopbackServer loopback_;  // last: stops before what its handlers use goes
  httplib::Server& server_ = loopback_.http();
};

// A one-connection-at-a-time server on raw sockets: records the exact bytes of each request
// (head and Content-Length body) and sends `reply` as is, then closes the connection.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = bind_loopback(true, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  host::Url site(std::string_view path = "/app/") const {
    return *host::Url::parse("http://127.0.0.1:" + std::to_string(port_) + std::string(path));
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        return;
      std::string in = read_request(c);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(in));
      }
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  static std::string read_request(int c) {
    std::string in;
    char buffer[4096];
    size_t need = std::string::npos;
    while (in.size() < need) {
      const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      in.append(buffer, static_cast<size_t>(n));
      const size_t end = in.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        const size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end)
          length = std::stoul(in.substr(at + 16));
        need = end + 4 + length;
      }
    }
    return in;
  }

  std::string reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tivenza-shell-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tivenza::shell::fixtures
