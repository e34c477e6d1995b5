#pragma once
// What open links decided: the platform server to follow, the open project, the last refusal.
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"

namespace vornix::app {

struct ActivityRef {
  std::string id;
  std::string name;
};

struct CurrentProject {
  std::string id;
  std::string name;
  std::string server;
  std::optional<ActivityRef> activity;
  std::string view;  // "workspace" or "home"
};

struct LinkRejection {
  std::string error;   // short English text, also logged
  std::string notice;  // the Korean line the page shows
};

// Each field has its own lock; no operation holds two of them.
struct HomeState {
  static constexpr std::string_view kStateName = "HomeState";
  Guarded<std::optional<std::string>> server;
  Guarded<std::optional<CurrentProject>> current;
  Guarded<std::optional<LinkRejection>> rejection;
  // The server last reported unreachable, until it is reported reachable.
  Guarded<std::optional<std::string>> unreachable;
};

LinkRejection reject_link(const std::string& error);

// JSON texts, keys in declaration order; "null" for none.
std::string to_json_text(const std::optional<CurrentProject>& project);
std::string to_json_text(const std::optional<LinkRejection>& rejection);

// Copies under each field's own lock; a broken lock reads as none.
std::optional<CurrentProject> read_current(const HomeState& state);
std::optional<LinkRejection> read_rejection(const HomeState& state);

}  // namespace vornix::app
