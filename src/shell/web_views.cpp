/*
 * Lets another thread block on a cookie read that runs on the main thread, and joins cookies into
 * one header value.
 */
#include "shell/web_views.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vornix::shell {

Result<std::vector<Cookie>> read_cookies_blocking(WebViews& views, const MainThreadPoster& post,
                                                  const std::string& url, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<std::vector<Cookie>>> value;
  };
  // Shared with both callbacks, so an answer that comes after the timeout still writes into live
  // memory.
  auto slot = std::make_shared<Slot>();
  post([&views, url, slot] {
    views.read_cookies(url, [slot](Result<std::vector<Cookie>> r) {
      std::lock_guard lock(slot->m);
      slot->value = std::move(r);
      slot->cv.notify_all();
    });
  });
  std::unique_lock lock(slot->m);
  // The predicate also catches an answer stored before the wait began, whose notification nobody
  // heard.
  if (!slot->cv.wait_for(lock, limit, [&] { return slot->value.has_value(); })) return fail("cookie read timed out");
  return std::move(*slot->value);
}

std::string cookie_header(const std::vector<Cookie>& cookies) {
  std::string out;
  for (const auto& c : cookies) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

}  // namespace vornix::shell
