#pragma once
// Pieces the finish of an order shares with the state poll and the leader's step: commit titles
// and messages, the input of every git job, the finish request and the order list's upsert.
#include <optional>
#include <string>

#include "gitsync/records.hpp"
#include "team/team_client.hpp"
#include "team/team_records.hpp"

namespace vornix::team {

struct TeamRunner;
struct TeamIds;

inline constexpr std::string_view kFinishPath = "/api/desktop/build/orders/finish";
inline constexpr const char* kOrphanText =
    "리더의 앱이 이 요청을 하던 중에 종료됐거나 연결이 끊겼어요. 다시 요청해 주세요.";

// The first non-blank line, trimmed, cut to 72 characters ("…" last); "Order" without one.
std::string order_title(const std::string& text);
// order_title of the text, then "\n\nRequested-by: " and the author's name.
std::string order_commit_message(const Order& order);

// Folder, the team repository's URL when it lies on the platform's origin (else empty), the
// Cookie line (only with that URL: the sign-in cookies never go elsewhere) and the author.
gitsync::GitJobInput build_git_job(const TeamRunner& runner);

// POST /api/desktop/build/orders/finish; the platform's order or the request's error.
TeamResult<Order> post_order_finish(const TeamClient& client, const TeamIds& ids, const std::string& order_id,
                                    const std::string& status, const std::string& result, const SharedJson& steps,
                                    const std::optional<std::string>& commit);
// The body of that request, eight members in ascending key order.
std::string finish_body(const TeamIds& ids, const std::string& order_id, const std::string& status,
                        const std::string& result, const SharedJson& steps, const std::optional<std::string>& commit);

// Replaces the view's order with the same id, else appends it.
void upsert_order(TeamRunner& runner, Order order);

// A finish worth sending again: it failed on the way or with a 5xx.
bool finish_worth_resending(const TeamRequestError& error);

}  // namespace vornix::team
