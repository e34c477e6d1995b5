#pragma once
// One running instance per user: the first start listens on a Unix-domain socket; a later start
// hands its argument list and working folder over that socket and ends. Only peers of the same
// user are listened to (and handed to).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "base/unique_fd.hpp"

namespace vornix::shell {

struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// Wire form of a handover: "VXH1\0" cwd "\0" then every argument followed by "\0".
std::string encode_handover(const Handover& h);
std::optional<Handover> decode_handover(std::string_view bytes);

// $XDG_RUNTIME_DIR/<id>.sock, else <tmp>/<id>-<uid>.sock (<tmp>: $TMPDIR, else /tmp; /tmp also
// when the path would be too long for a socket address).
std::string single_instance_socket_path(const std::string& identifier, const Settings& settings);

class SingleInstance {
 public:
  using Callback = std::function<void(Handover)>;
  ~SingleInstance();

  // NoAnswer: an instance listens on the socket but did not take the handover in time (it may be
  // hung or flooded); the socket is left alone and this start should end.
  enum class Outcome { Primary, HandedOver, NoAnswer };

  // Hands `self` to a running instance (HandedOver), or becomes the running instance and calls
  // `on_handover` on a listener thread for every later start (Primary). The socket is replaced only
  // when nothing listens on it (connect refused) and it is this user's; a late answer never counts
  // as "nothing listens". Errors only when the socket cannot be used at all.
  // Clients are served together, each within its own deadline, so a slow or idle one holds up no
  // other; `on_handover` runs on the listener thread and must not block.
  static Result<std::pair<Outcome, std::unique_ptr<SingleInstance>>> acquire(const std::string& socket_path,
                                                                             const Handover& self,
                                                                             Callback on_handover);

 private:
  SingleInstance() = default;
  void serve();
  UniqueFd listen_fd_;
  UniqueFd stop_read_, stop_write_;  // a byte here ends the listener
  Callback callback_;
  std::thread listener_;
};

}  // namespace vornix::shell
