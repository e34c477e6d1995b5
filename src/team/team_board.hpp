#pragma once
// The team board: after each finished order the model rewrites the team's goals and next steps;
// the board joins the session's pending boards, which the next pass uploads.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json_fwd.hpp"
#include "team/team_records.hpp"

namespace vornix::team {

struct TeamRunner;

inline constexpr const char* kBoardSystemText =
    "You keep a small board for a student team building a web app together: what is done, in progress, blocked, "
    "and what comes next. Reply with JSON only — no prose, no code fences.";
inline constexpr std::size_t kMaxBoardGoals = 30;
inline constexpr std::size_t kMaxBoardNext = 10;
// Deeper replies are no board (the reader never recurses that far).
inline constexpr std::size_t kMaxBoardNesting = 128;

// The user message of the board request; `board` null: none.
std::string board_user_prompt(const Json* board, const std::string& requester, const std::string& request,
                              const std::string& outcome);

// The board in a model reply ({"goals": [...], "next": [...]}), or none.
std::optional<Json> parse_board_reply(std::string_view reply);

// Asks the model for the new board; none on any failure (HTTP and reply failures are logged).
std::optional<Json> update_team_board(const app::AppHandle& app, const Json* board, const std::string& requester,
                                      const std::string& request, const std::string& outcome);

// Starts the update on a thread of its own with copies of what it needs; nobody waits for it.
void spawn_board_update(TeamRunner& runner, const Order& order, const std::string& outcome);

}  // namespace vornix::team
