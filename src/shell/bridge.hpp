#pragma once
// The seam between the shell (web views) and the command layer. JSON crosses it as text so that
// the shell does not include the JSON library.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::shell {

// The answer to one page call: a JSON text, or an error text that the page's promise rejects with.
using Reply = std::function<void(Result<std::string> json)>;

// Set once at start-up by the command layer. Called on the shell's command thread (never the
// GTK main loop) with the command's name and its arguments as a JSON object text. The reply may be
// called later, from any thread, exactly once.
using CommandHandler = std::function<void(const std::string& name, const std::string& args_json, Reply reply)>;

// Sends a named event with a JSON payload to the window "main" only. Any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace vornix::shell
