#pragma once
// One running instance per user: the first start listens on a Unix-domain socket; a later start
// hands its argument list and working folder over that socket and ends. Only peers of the same
// user are listened to (and handed to).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::shell {

struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// Wire form of a handover: "VXH1\0" cwd "\0" then every argument followed by "\0".
std::string encode_handover(const Handover& h);
std::optional<Handover> decode_handover(std::string_view bytes);

// $XDG_RUNTIME_DIR/<id>.sock, else <tmp>/<id>-<uid>.sock.
std::string single_instance_socket_path(const std::string& identifier);

class SingleInstance {
 public:
  using Callback = std::function<void(Handover)>;
  ~SingleInstance();

  enum class Outcome { Primary, HandedOver };

  // Hands `self` to a running instance (HandedOver), or becomes the running instance and calls
  // `on_handover` on a listener thread for every later start (Primary). Errors only when neither
  // works (the socket cannot be made).
  static Result<std::pair<Outcome, std::unique_ptr<SingleInstance>>> acquire(const std::string& socket_path,
                                                                              const Handover& self, Callback on_handover);

 private:
  SingleInstance() = default;
  void serve();
  int fd_ = -1;
  std::string path_;
  Callback callback_;
};

}  // namespace vornix::shell
