/*
 * Keeps the links most recently given to the program and passes later ones on to listeners. Start
 * arguments and hand-overs go through the same filter, but only a hand-over calls the listeners.
 */
#include "shell/deep_links.hpp"

#include "net/url.hpp"
#include "shell/bridge_protocol.hpp"

namespace vornix::shell {

std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto url = net::parse_url(args[1]);
  if (!url) return std::nullopt;
  for (const auto& s : schemes)
    if (url->scheme() == s) return url->href();
  return std::nullopt;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

void DeepLinks::take_start_args(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // Cleared first, so arguments without a link leave the list empty, whereas hand_over() then
  // keeps the old links.
  current_.clear();
  if (auto link = link_from_args(args, schemes_)) current_.push_back(*link);
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

bool DeepLinks::hand_over(const std::vector<std::string>& args) {
  auto link = link_from_args(args, schemes_);
  if (!link) return false;
  // Copied so that the listeners run with the mutex released; one that calls current() or listen()
  // would otherwise deadlock.
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = {*link};
    listeners = listeners_;
  }
  const std::string payload = "[" + js_string_literal(*link) + "]";
  for (auto& l : listeners) l(payload);
  return true;
}

}  // namespace vornix::shell
