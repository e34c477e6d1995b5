#pragma once
// Calls a command through the dispatcher and waits for its one answer (task commands answer from
// the task pool).
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "command/dispatcher.hpp"
#include "support/wait.hpp"

namespace vornix::test {

// None when the dispatcher did not handle the name.
inline std::optional<Result<std::string>> call(const command::Dispatcher& d, const std::string& name,
                                               const std::string& args = "{}") {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  auto replies = std::make_shared<int>(0);
  if (!d.dispatch_command(name, args, [answer, replies](Result<std::string> r) {
        if (++*replies == 1) answer->set_value(std::move(r));
        else throw std::logic_error("answered twice");
      }))
    return std::nullopt;
  if (future.wait_for(kHangGuard) != std::future_status::ready) throw std::runtime_error("no answer");
  return future.get();
}

}  // namespace vornix::test
