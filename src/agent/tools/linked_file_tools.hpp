#pragma once
// The two tools that read and copy the files the student linked from the computer. They live with
// the linked files, above the agent: the program sets them once at start-up, and the tool runner
// calls them through here. Until they are set, both answer that they are not available.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::agent::tools {

// What linked_files answers: a text, a failure text, or a picture (the note and its data URL).
struct LinkedFilesReply {
  enum class Form { ok, failed, picture };
  Form form = Form::ok;
  std::string text;
  std::string data_url;  // picture only
};

// (activity folder, the call's arguments as JSON text, whether the model reads pictures)
using LinkedFilesTool =
    std::function<LinkedFilesReply(const std::filesystem::path& dir, std::string_view arguments_json, bool images)>;
// (activity folder, name, to, sheet, the request's undo folder) -> the answer, or the failure text
using CopyLinkedFileTool = std::function<Result<std::string>(
    const std::filesystem::path& dir, const std::string& name, const std::string& to,
    const std::optional<std::string>& sheet, const std::filesystem::path& undo_dir)>;

void set_linked_file_tools(LinkedFilesTool linked_files, CopyLinkedFileTool copy_linked_file);

LinkedFilesReply run_linked_files(const std::filesystem::path& dir, std::string_view arguments_json, bool images);
Result<std::string> run_copy_linked_file(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& to, const std::optional<std::string>& sheet,
                                         const std::filesystem::path& undo_dir);

}  // namespace vornix::agent::tools
