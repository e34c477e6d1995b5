#pragma once
// Stands in for the agent's tool runner until it lands: takes a tool call as the model sends it
// (name and argument text), runs linked_files or copy_linked_file on the blocking pool through
// the functions the program sets at start-up, and turns the reply into the outcome the agent loop
// gets — a picture comes back as a user message with "[Vornix] " and the note.
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent/tools/linked_file_tools.hpp"
#include "base/pool.hpp"
#include "links/copy_linked_file.hpp"
#include "links/linked_files_tool.hpp"

namespace vornix::test {

struct ToolOutcome {
  std::string text;
  bool ok = false;
  std::optional<std::string> attachment;  // the user message as compact JSON
};

inline std::string preview_attachment_message(const std::string& text, const std::string& data_url) {
  nlohmann::ordered_json message = {
      {"role", "user"},
      {"content", nlohmann::ordered_json::array({{{"type", "text"}, {"text", text}},
                                                 {{"type", "image_url"}, {"image_url", {{"url", data_url}}}}})}};
  return message.dump();
}

struct ToolRunnerDouble {
  std::filesystem::path dir;
  std::filesystem::path undo_dir;
  bool images = true;

  ToolRunnerDouble(std::filesystem::path activity, std::filesystem::path undo)
      : dir(std::move(activity)), undo_dir(std::move(undo)) {
    agent::tools::set_linked_file_tools(links::linked_files, links::copy_linked_file);
  }

  ToolOutcome run(const std::string& name, const std::string& arguments) const {
    auto args = nlohmann::json::parse(arguments, nullptr, false);
    if (args.is_discarded()) return {"invalid arguments for " + name, false, std::nullopt};
    try {
      if (name == "linked_files") {
        auto reply = blocking_pool()
                         .submit([&] { return agent::tools::run_linked_files(dir, arguments, images); })
                         .get();
        using Form = agent::tools::LinkedFilesReply::Form;
        if (reply.form == Form::picture)
          return {reply.text, true, preview_attachment_message("[Vornix] " + reply.text, reply.data_url)};
        return {reply.text, reply.form == Form::ok, std::nullopt};
      }
      if (name == "copy_linked_file") {
        auto text_of = [&](const char* key) {
          return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                                 : std::string();
        };
        std::optional<std::string> sheet;
        if (args.is_object() && args.contains("sheet") && args["sheet"].is_string()) sheet = args["sheet"];
        auto answer = blocking_pool()
                          .submit([&] {
                            return agent::tools::run_copy_linked_file(dir, text_of("name"), text_of("to"), sheet,
                                                                      undo_dir);
                          })
                          .get();
        if (!answer) return {answer.error(), false, std::nullopt};
        return {*answer, true, std::nullopt};
      }
    } catch (const std::exception& e) {
      return {std::string("tool crashed: ") + e.what(), false, std::nullopt};
    }
    return {"unknown tool " + name, false, std::nullopt};
  }
};

}  // namespace vornix::test
