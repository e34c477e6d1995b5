/*
 * Builds link refusals and turns HomeState records into JSON text, working on copies so that no
 * field stays locked while the JSON is built.
 */
#include "app/home_state.hpp"

#include <nlohmann/json.hpp>

namespace vornix::app {

using ojson = nlohmann::ordered_json;

LinkRejection reject_link(const std::string& error) {
  return LinkRejection{error, "링크를 열 수 없어요 (" + error + ")"};
}

std::string to_json_text(const std::optional<CurrentProject>& project) {
  if (!project) return "null";
  ojson j;
  j["id"] = project->id;
  j["name"] = project->name;
  j["server"] = project->server;
  if (project->activity) {
    ojson a;
    a["id"] = project->activity->id;
    a["name"] = project->activity->name;
    j["activity"] = std::move(a);
  } else {
    // The key stays, with null as its value, so the page finds the same five keys with or without
    // an activity.
    j["activity"] = nullptr;
  }
  j["view"] = project->view;
  return j.dump();
}

std::string to_json_text(const std::optional<LinkRejection>& rejection) {
  // This is the bare JSON literal, so the page can parse the answer in both cases.
  if (!rejection) return "null";
  ojson j;
  j["error"] = rejection->error;
  j["notice"] = rejection->notice;
  return j.dump();
}

std::optional<CurrentProject> read_current(const HomeState& state) {
  return state.current.read([](const auto& v) { return v; });
}

std::optional<LinkRejection> read_rejection(const HomeState& state) {
  return state.rejection.read([](const auto& v) { return v; });
}

}  // namespace vornix::app
