/*
 * Keeps the table of awaited screenshots, from token to the promise behind the waiter's future.
 * open_capture enters a channel; finish_capture or remove_capture takes it out, and whichever
 * finds the entry first under the lock wins. Promises are completed after the lock is released.
 */
#include "agent/conversation/captures.hpp"

#include <nlohmann/json.hpp>

namespace vornix::agent {

Result<std::pair<std::shared_ptr<CaptureChannel>, std::future<CaptureAnswer>>> open_capture(AgentState& agent,
                                                                                           const std::string& token) {
  auto channel = std::make_shared<CaptureChannel>();
  auto waiting = channel->answer.get_future();
  auto replaced = agent.captures.write([&](auto& map) {
    // A new token gets a null pointer from map[token], so null here means that nothing was
    // replaced.
    auto old = std::exchange(map[token], channel);
    return old;
  });
  if (!replaced) return fail(replaced.error());
  // The replaced channel is closed (outside the lock): its waiter stops at once.
  if (*replaced) {
    // The earlier caller may still share the channel, so dropping the map's reference might not
    // break the promise; the exception ends the wait explicitly.
    try {
      (*replaced)->answer.set_exception(
          std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
    } catch (const std::future_error&) {
    }
  }
  return std::pair{std::move(channel), std::move(waiting)};
}

void finish_capture(AgentState& agent, const std::string& token, const std::optional<std::string>& image,
                    const std::optional<std::string>& error) {
  auto entry = agent.captures.write([&](auto& map) {
    std::shared_ptr<CaptureChannel> found;
    if (auto it = map.find(token); it != map.end()) {
      found = std::move(it->second);
      map.erase(it);
    }
    return found;
  });
  if (!entry || !*entry) return;
  // An image without the prefix counts as none: "abc" with the error "busy" answers "busy".
  CaptureAnswer answer = image && image->starts_with("data:image/") ? CaptureAnswer(*image)
                         : error                                    ? CaptureAnswer(std::unexpect, *error)
                                                                    : CaptureAnswer(std::unexpect, kNoPicture);
  try {
    (*entry)->answer.set_value(std::move(answer));
  } catch (const std::future_error&) {
    // Already answered: the tool has what it needs.
  }
}

void remove_capture(AgentState& agent, const std::string& token, const std::shared_ptr<CaptureChannel>& channel) {
  // Declared outside the lambda so that a last reference is released after the lock.
  std::shared_ptr<CaptureChannel> removed;
  (void)agent.captures.write([&](auto& map) {
    // Without the channel comparison, a late waiter could remove a newer entry under the same
    // token.
    if (auto it = map.find(token); it != map.end() && it->second == channel) {
      removed = std::move(it->second);
      map.erase(it);
    }
  });
}

}  // namespace vornix::agent
