#include "shell/deep_links.hpp"

#include "shell/bridge_protocol.hpp"

namespace vornix::shell {

std::optional<std::string> address_scheme(std::string_view text) {
  // A URL parser drops leading and trailing C0 controls and spaces.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return scheme;
}

std::optional<std::string> link_from_args(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto scheme = address_scheme(args[1]);
  if (!scheme) return std::nullopt;
  for (const auto& s : schemes)
    if (*scheme == s) return args[1];
  return std::nullopt;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

void DeepLinks::take_start_args(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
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
