#pragma once
// The deep-link facility: the link the program was started with, and links handed over later
// (by a second start), announced to listeners as "deep-link://new-url" with a JSON array payload.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::shell {

inline constexpr const char* kNewUrlNotification = "deep-link://new-url";

// The link carried by an argument list (program path first): exactly one extra argument whose
// scheme is one of `schemes`, in its parsed (serialised) form.
std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

class DeepLinks {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;

  explicit DeepLinks(std::vector<std::string> schemes);

  const std::vector<std::string>& schemes() const { return schemes_; }
  // Sets the current links from the program's own arguments.
  void take_start_args(const std::vector<std::string>& args);
  std::vector<std::string> current() const;

  void listen(Listener listener);
  // A second start's arguments: when they carry a link it replaces the current links and is
  // announced to every listener. Returns whether it was.
  bool hand_over(const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
};

}  // namespace vornix::shell
