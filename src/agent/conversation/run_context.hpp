#pragma once
// What every part of one agent request carries: the application, the conversation, the tags sent
// with each model request, the optional event observer, the run id and the clock it runs by.
// Copied freely: copies share the observer and the clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/app_handle.hpp"
#include "base/clock.hpp"

namespace vornix::agent {

class EventPacer;

// Receives each event of a team order's run before the page does; called from any of the run's
// threads.
using EventObserver = std::function<void(const nlohmann::json& event)>;

inline constexpr const char* kRequestKindChat = "chat";
inline constexpr const char* kRequestKindOrder = "order";

// The process-wide clock as a shared pointer that owns nothing.
std::shared_ptr<Clock> shared_system_clock();

struct RunContext {
  app::AppHandle app;
  std::string conversation;
  std::string run_tag;                                // random UUID v4, sent as "x-vornix-run"
  std::string request_kind = kRequestKindChat;        // "order" with an observer, sent as "x-vornix-kind"
  std::shared_ptr<const EventObserver> observer;      // null for the page's runs
  std::uint32_t run_id = 0;
  std::shared_ptr<Clock> clock = shared_system_clock();
  std::shared_ptr<EventPacer> pacer;                  // paces the page's events; null: each goes at once
};

}  // namespace vornix::agent
