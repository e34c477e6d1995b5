#pragma once
// The links module: links_list, links_remove, links_add and links_pick as the dispatcher runs them.
#include <functional>
#include <memory>

#include "command/module.hpp"
#include "shell/file_dialog.hpp"

namespace vornix::links {

// The file dialog of the calling application; null when it has none (links_pick then fails).
using FileDialogFor = std::function<std::shared_ptr<shell::FileDialog>(const app::AppHandle&)>;

inline constexpr const char* kPickTitle = "가져올 파일 선택";

std::shared_ptr<command::Module> links_module(FileDialogFor dialog_for);

}  // namespace vornix::links
