/*
 * Forwards calls to the linked-file functions it is handed and settles two cases around them. An
 * empty function is answered with a failure text instead of being called, and a failure returned
 * once the stop check says true has its text replaced by kStoppedText.
 */
#include "agent/tools/linked_file_tools.hpp"

#include "agent/engine/loop_parts.hpp"

namespace vornix::agent::tools {

namespace {

constexpr const char* kUnavailable = " is not available in this build";

}  // namespace

LinkedFilesReply run_linked_files(const LinkedFilesTool& tool, const std::filesystem::path& dir,
                                  const nlohmann::json& arguments, bool images, const StopCheck& stopped,
                                  const FolderLog& log) {
  // Calling an empty std::function would throw std::bad_function_call, so this test has to come
  // first.
  if (!tool) return {LinkedFilesReply::Form::failed, std::string("linked_files") + kUnavailable, {}};
  LinkedFilesReply reply = tool(dir, arguments, images, stopped, log);
  // Asked only after a failure: a text or picture that was finished is kept even if the run has
  // been stopped since. An empty `stopped` counts as not stopped.
  if (reply.form == LinkedFilesReply::Form::failed && stopped && stopped()) reply.text = kStoppedText;
  return reply;
}

Result<std::string> run_copy_linked_file(const CopyLinkedFileTool& tool, const std::filesystem::path& dir,
                                         const std::string& name, const std::string& to,
                                         const std::optional<std::string>& sheet, const UndoSnapshot& undo_dir,
                                         const StopCheck& stopped, const FolderLog& log) {
  if (!tool) return fail(std::string("copy_linked_file") + kUnavailable);
  auto result = tool(dir, name, to, sheet, undo_dir, stopped, log);
  if (!result && stopped && stopped()) return fail(std::string(kStoppedText));
  return result;
}

}  // namespace vornix::agent::tools
