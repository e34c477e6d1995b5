/*
 * Serves a fixed set of pages from a background thread, one connection at a time with one reply on
 * each. The socket is bound and listening before the thread starts, so origin() can be used as
 * soon as the constructor returns. The page map is not changed after that, so the thread reads it
 * without a lock.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the web-view tests: fixed pages by path.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace vornix::test {

struct Page {
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::string extra_headers;  // "Name: value\r\n"...
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, which lets the system choose; this reads back its choice.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The order matters: shutdown() wakes a thread blocked in accept(), which then fails and ends
    // serve(), so join() can return.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string path;
      // "GET /a?x=1 HTTP/1.1" gives "/a?x=1" here and "/a" after the next line.
      if (auto sp = req.find(' '); sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
      std::string resp;
      auto it = pages_.find(path);
      if (it == pages_.end()) {
        resp = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        // extra_headers is pasted in as it is, so each header in it has to bring its own line
        // ending.
        resp = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second.content_type + "\r\n" + it->second.extra_headers +
               "Content-Length: " + std::to_string(it->second.body.size()) + "\r\nConnection: close\r\n\r\n" + it->second.body;
      }
      send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::map<std::string, Page> pages_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vornix::test
