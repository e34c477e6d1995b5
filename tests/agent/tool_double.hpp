#pragma once
// A scripted stand-in for the agent's tools: each call answers what its id was scripted with
// (after an optional gate), every call is recorded with its repeat count, settings and how many
// calls ran beside it, and the type check answers as set.
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/engine/tool_registry.hpp"
#include "agent/shared/text_limits.hpp"
#include "agent/tools/tool_records.hpp"

namespace vornix::test {

struct ScriptedCall {
  agent::ToolOutcome outcome{"done", true, std::nullopt};
  bool throws = false;
  // Waits (bounded) until this many calls run at once, or until the call with this id has ended.
  std::size_t wait_for_peers = 0;
  std::string wait_for_end_of;
  std::function<void()> on_run;  // runs first, on the tool's thread
};

class ToolDouble : public agent::ToolRegistry {
 public:
  struct Record {
    agent::ToolCall call;
    std::uint64_t repeat = 0;
    agent::RunSettings settings;
    std::size_t peak_beside = 0;  // the most calls running at once while this one ran
    bool running = false;
  };

  void script(const std::string& id, ScriptedCall scripted) {
    std::lock_guard lock(mutex_);
    scripts_[id] = std::move(scripted);
  }
  void set_type_check(std::optional<agent::TypeCheckReport> report) {
    std::lock_guard lock(mutex_);
    type_check_ = std::move(report);
  }
  int type_checks() const {
    std::lock_guard lock(mutex_);
    return type_checks_;
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  nlohmann::json build_tool_list(bool pictures, bool plan) const override {
    auto tool = [](const char* name) {
      return nlohmann::json{{"type", "function"},
                            {"function", {{"name", name}, {"description", "d"}, {"parameters", {{"type", "object"}}}}}};
    };
    nlohmann::json list = nlohmann::json::array({tool("read_file")});
    if (!plan) list.push_back(tool("write_file"));
    if (pictures) list.push_back(tool("preview_screenshot"));
    return list;
  }

  agent::ToolOutcome run_tool_call(const agent::ToolCall& call, const agent::RunContext&, std::uint64_t repeat,
                                   const agent::RunSettings& settings) const override {
    ScriptedCall scripted;
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      if (auto it = scripts_.find(call.id); it != scripts_.end()) scripted = it->second;
      index = records_.size();
      records_.push_back(Record{call, repeat, settings, 0, true});
      ++active_;
      note_peaks_locked();
      changed_.notify_all();
    }
    if (scripted.on_run) scripted.on_run();
    {
      std::unique_lock lock(mutex_);
      auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      changed_.wait_until(lock, bound, [&] {
        bool peers = records_[index].peak_beside >= scripted.wait_for_peers;
        bool other = scripted.wait_for_end_of.empty() ||
                     std::find(ended_.begin(), ended_.end(), scripted.wait_for_end_of) != ended_.end();
        return peers && other;
      });
    }
    auto outcome = repeat >= 3 ? agent::ToolOutcome{"repeated " + std::to_string(repeat), false, std::nullopt}
                               : scripted.outcome;
    {
      std::lock_guard lock(mutex_);
      --active_;
      ended_.push_back(call.id);
      records_[index].running = false;
      changed_.notify_all();
    }
    if (scripted.throws) throw std::runtime_error("boom");
    if (outcome.ok) outcome.changed_typescript = changes_typescript(call);
    return outcome;
  }

  // Which calls run together is the program's own rule.
  bool parallel_safe(std::string_view name) const override {
    const agent::tools::ToolRecord* record = agent::tools::find_tool_record(name);
    return record && record->parallel_safe;
  }


  agent::StoredToolOutput store_long_tool_output(const std::filesystem::path&, std::string_view, std::string_view text,
                                                 const agent::RunContext&) const override {
    return agent::StoredToolOutput{std::string(text), agent::truncate_chars(text, 20)};
  }

  std::optional<agent::TypeCheckReport> type_check_project(const std::filesystem::path&, const std::filesystem::path&,
                                                           const agent::RunContext&) const override {
    std::lock_guard lock(mutex_);
    ++type_checks_;
    return type_check_;
  }

 private:
  // The double's own rule: a write_file call naming a .ts or .tsx file changes TypeScript.
  static bool changes_typescript(const agent::ToolCall& call) {
    if (call.name != "write_file") return false;
    auto args = nlohmann::json::parse(call.arguments, nullptr, false);
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) return false;
    const std::string path = args["path"];
    return path.ends_with(".ts") || path.ends_with(".tsx");
  }

  // Every running call has seen as many calls at once as now run.
  void note_peaks_locked() const {
    for (auto& r : records_)
      if (r.running) r.peak_beside = std::max(r.peak_beside, active_);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, ScriptedCall> scripts_;
  std::optional<agent::TypeCheckReport> type_check_;
  mutable int type_checks_ = 0;
  mutable std::vector<Record> records_;
  mutable std::vector<std::string> ended_;
  mutable std::size_t active_ = 0;
};

}  // namespace vornix::test
