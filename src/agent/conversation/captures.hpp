#pragma once
// The screenshot handshake between the preview_screenshot tool and the page: the tool enters a
// token with the sending end of its channel; the page's answer goes through finish_capture.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/conversation/agent_state.hpp"

namespace vornix::agent {

inline constexpr const char* kNoPicture = "no picture: the preview isn't showing the app";

// Enters a channel under the token (replacing, and so closing, one entered before under it) and
// gives the channel with the end the tool waits on. Fails only on a broken lock.
Result<std::pair<std::shared_ptr<CaptureChannel>, std::future<CaptureAnswer>>> open_capture(AgentState& agent,
                                                                                           const std::string& token);

// Removes the token's entry and answers it: the picture when `image` is a "data:image/" URL, else
// `error`, else kNoPicture. An unknown or already answered token changes nothing.
void finish_capture(AgentState& agent, const std::string& token, const std::optional<std::string>& image,
                    const std::optional<std::string>& error);

// For a tool that stops waiting: removes the token's entry only while it is still this channel's.
void remove_capture(AgentState& agent, const std::string& token, const std::shared_ptr<CaptureChannel>& channel);

}  // namespace vornix::agent
