#include "agent/tools/linked_file_tools.hpp"

#include <memory>
#include <mutex>

#include "agent/engine/loop_parts.hpp"

namespace vornix::agent::tools {

namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<const LinkedFilesTool> linked_files;
  std::shared_ptr<const CopyLinkedFileTool> copy_linked_file;
};

Slot& slot() {
  static Slot s;
  return s;
}

constexpr const char* kUnavailable = " is not available in this build";

}  // namespace

void set_linked_file_tools(LinkedFilesTool linked_files, CopyLinkedFileTool copy_linked_file) {
  auto read = linked_files ? std::make_shared<const LinkedFilesTool>(std::move(linked_files)) : nullptr;
  auto copy = copy_linked_file ? std::make_shared<const CopyLinkedFileTool>(std::move(copy_linked_file)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().linked_files = std::move(read);
  slot().copy_linked_file = std::move(copy);
}

LinkedFilesReply run_linked_files(const std::filesystem::path& dir, std::string_view arguments_json, bool images,
                                  const StopCheck& stopped) {
  std::shared_ptr<const LinkedFilesTool> tool;
  {
    std::lock_guard lock(slot().mutex);
    tool = slot().linked_files;
  }
  if (!tool) return {LinkedFilesReply::Form::failed, std::string("linked_files") + kUnavailable, {}};
  LinkedFilesReply reply = (*tool)(dir, arguments_json, images, stopped);
  if (reply.form == LinkedFilesReply::Form::failed && stopped && stopped()) reply.text = kStoppedText;
  return reply;
}

Result<std::string> run_copy_linked_file(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& to, const std::optional<std::string>& sheet,
                                         const std::filesystem::path& undo_dir, const StopCheck& stopped) {
  std::shared_ptr<const CopyLinkedFileTool> tool;
  {
    std::lock_guard lock(slot().mutex);
    tool = slot().copy_linked_file;
  }
  if (!tool) return fail(std::string("copy_linked_file") + kUnavailable);
  auto result = (*tool)(dir, name, to, sheet, undo_dir, stopped);
  if (!result && stopped && stopped()) return fail(std::string(kStoppedText));
  return result;
}

}  // namespace vornix::agent::tools
