#pragma once
// agent_send: starts a run for a conversation, or hands the text to the run under way.
#include <cstdint>
#include <optional>
#include <string>

#include "agent/run/run_request.hpp"
#include "app/app_handle.hpp"
#include "base/result.hpp"

namespace vornix::agent {

inline constexpr const char* kBlankMessage = "빈 메시지예요";

struct SendRequest {
  std::uint32_t id = 0;
  std::string conversation;
  std::string dir;
  std::string system;
  std::string text;
  std::optional<std::string> mode;
};

// "started" (a run was spawned on a thread of its own) or "queued", or the error text.
Result<std::string> agent_send(const app::AppHandle& app, const SendRequest& request, const RunServices& services);

}  // namespace vornix::agent
