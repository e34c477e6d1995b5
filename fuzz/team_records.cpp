// fuzz-deps: vornix_team
// Team replies come from the platform: every record reader must refuse bad input with a message,
// never crash or run out of stack, accept only JSON, and write an Order that reads back the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "team/team_records.hpp"

namespace {
void check_json(std::string_view body, bool accepted) {
  if (accepted && !nlohmann::json::accept(body)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::team;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  check_json(body, read_build_state(body).has_value());
  check_json(body, read_lease_reply(body).has_value());
  check_json(body, read_claimed(body).has_value());
  check_json(body, read_cancelled(body).has_value());
  check_json(body, read_steps(body).has_value());
  auto order = read_order(body);
  check_json(body, order.has_value());
  if (order) {
    auto again = read_order(order_json(*order));
    if (!again || !(*again == *order)) __builtin_trap();
  }
  return 0;
}
