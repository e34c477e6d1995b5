#pragma once
// The two tools that read and copy the files the student linked from the computer. They live with
// the linked files, above the agent: the program hands them in with the tool registry
// (ToolServices), and the tools' runners call them through here. Without them, both answer that
// they are not available.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent/conversation/undo_snapshot.hpp"
#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent::tools {

// What linked_files answers: a text, a failure text, or a picture (the note and its data URL).
struct LinkedFilesReply {
  enum class Form { ok, failed, picture };
  Form form = Form::ok;
  std::string text;
  std::string data_url;  // picture only
};

// Whether the run the call belongs to was stopped. The tools ask it while they read a document or
// a sheet; a read it stops ends the call with a failure, never with the part that was read.
using StopCheck = std::function<bool()>;

// (activity folder, the call's arguments as parsed, whether the model reads pictures, stop check,
// the application's log for what is set aside in the folder's ".vornix")
using LinkedFilesTool =
    std::function<LinkedFilesReply(const std::filesystem::path& dir, const nlohmann::json& arguments, bool images,
                                   const StopCheck& stopped, const FolderLog& log)>;
// (activity folder, name, to, sheet, the request's undo folder, stop check, log) -> the answer, or
// the failure text
using CopyLinkedFileTool =
    std::function<Result<std::string>(const std::filesystem::path& dir, const std::string& name, const std::string& to,
                                      const std::optional<std::string>& sheet, const UndoSnapshot& undo_dir,
                                      const StopCheck& stopped, const FolderLog& log)>;

// A failure once the run is stopped reads as every call of a stopped run does.
LinkedFilesReply run_linked_files(const LinkedFilesTool& tool, const std::filesystem::path& dir,
                                  const nlohmann::json& arguments, bool images, const StopCheck& stopped,
                                  const FolderLog& log);
Result<std::string> run_copy_linked_file(const CopyLinkedFileTool& tool, const std::filesystem::path& dir,
                                         const std::string& name, const std::string& to,
                                         const std::optional<std::string>& sheet, const UndoSnapshot& undo_dir,
                                         const StopCheck& stopped, const FolderLog& log);

}  // namespace vornix::agent::tools
