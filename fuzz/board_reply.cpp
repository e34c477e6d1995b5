// fuzz-deps: vornix_team
// The team board comes from the model's free text: reading it must never crash or recurse too
// deep, and what it keeps must hold the board's limits.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/utf8.hpp"
#include "team/team_board.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_text(const nlohmann::json& value, std::size_t limit) {
  check(value.is_string());
  const auto& text = value.get_ref<const std::string&>();
  check(!text.empty() && vornix::utf8::char_count(text) <= limit);
  // Trimmed before the cut, so a text cut at its limit may end in white space.
  check(vornix::utf8::trim_start(text).size() == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::team;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto board = parse_board_reply(reply);
  if (!board) return 0;
  check(board->is_object() && board->size() == 2);
  const auto& goals = (*board)["goals"];
  const auto& next = (*board)["next"];
  check(goals.is_array() && goals.size() <= kMaxBoardGoals);
  check(next.is_array() && next.size() <= kMaxBoardNext);
  for (const auto& goal : goals) {
    check(goal.is_object());
    check_text(goal["title"], 120);
    const auto& status = goal["status"];
    check(status == "done" || status == "active" || status == "blocked");
    if (goal.contains("note")) check_text(goal["note"], 300);
    if (goal.contains("by")) check_text(goal["by"], 60);
    check(goal.size() == 2 + goal.contains("note") + goal.contains("by"));
  }
  for (const auto& step : next) check_text(step, 200);
  return 0;
}
