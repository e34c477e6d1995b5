#pragma once
// The records the platform's team endpoints answer with, their strict readers, and the writers of
// Order and the small records the team state shows. Readers take a whole reply body and give the
// record or the reader's message (no part of a record survives a failure).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace vornix::team {

struct Order {
  std::string id;
  std::string author_id;
  std::string author_name;
  std::string text;
  std::string mode;
  std::string status;
  std::optional<std::string> result;
  std::optional<std::string> commit_sha;
  std::vector<Json> steps;
  std::optional<std::string> revert_of;
  std::optional<std::string> revert_sha;
  std::optional<std::string> runner_device_id;
  bool cancel_requested = false;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;

  // Out of line: Json is only declared here.
  Order();
  ~Order();
  Order(const Order&);
  Order(Order&&) noexcept;
  Order& operator=(const Order&);
  Order& operator=(Order&&) noexcept;
  friend bool operator==(const Order&, const Order&);
};

struct Holder {
  std::string user_id;
  std::string name;
  friend bool operator==(const Holder&, const Holder&) = default;
};

struct TakeoverPending {
  std::string user_id;
};

struct Lease {
  Holder holder;
  std::optional<TakeoverPending> takeover_pending;
};

struct Me {
  std::string user_id;
  std::string email;
  std::string name;
};

struct TeamInfo {
  std::string id;
  std::string name;
  friend bool operator==(const TeamInfo&, const TeamInfo&) = default;
};

struct RepoInfo {
  std::string path;
  std::optional<std::string> head;
};

struct AiStats {
  std::uint64_t active = 0;
  std::uint64_t queued = 0;
  std::uint64_t max_concurrent = 0;
  friend bool operator==(const AiStats&, const AiStats&) = default;
};

// A JSON value held by shared, never-changed storage: copies of views stay cheap.
using SharedJson = std::shared_ptr<const Json>;

struct BuildState {
  Me me;
  TeamInfo team;
  RepoInfo repo;
  std::optional<Lease> lease;
  std::vector<Order> orders;
  SharedJson board;  // null: none (JSON null counts as none)
  std::optional<AiStats> ai;
};

struct LeaseReply {
  std::optional<Lease> lease;
  bool leader = false;
  std::uint64_t ttl_seconds = 30;
};

struct Claimed {
  std::optional<Order> order;
};

struct Cancelled {
  bool deleted = false;
};

struct Steps {
  std::vector<Json> steps;
  Steps();
  ~Steps();
  Steps(Steps&&) noexcept;
  Steps& operator=(Steps&&) noexcept;
};

Result<BuildState> read_build_state(std::string_view body);
Result<LeaseReply> read_lease_reply(std::string_view body);
Result<Claimed> read_claimed(std::string_view body);
Result<Order> read_order(std::string_view body);
Result<Cancelled> read_cancelled(std::string_view body);
Result<Steps> read_steps(std::string_view body);

// Compact JSON, every member present, in table order.
void write_order(std::string& out, const Order& order);
std::string order_json(const Order& order);
void write_holder(std::string& out, const Holder& holder);
void write_team_info(std::string& out, const TeamInfo& team);
void write_ai_stats(std::string& out, const AiStats& ai);
// Any JSON value, compact, objects in ascending key order.
void write_json_value(std::string& out, const Json& value);

}  // namespace vornix::team
