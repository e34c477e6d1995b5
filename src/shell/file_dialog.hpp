#pragma once
// The platform's file-open dialog, behind an interface so that command tests script the answer
// and never show a real dialog.
//
// Threading: open_files() may be called from any thread except the main loop's; it builds the
// dialog on the main thread and blocks the caller until the dialog closes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vornix::shell {

struct FileDialogRequest {
  std::string title;
  bool multiple = false;
  // The label of the window that owns the dialog; without owner when no such window exists.
  std::string parent = "main";
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // The chosen files as local paths (entries without one are left out); none when cancelled; an
  // error text when the dialog could not be shown.
  virtual Result<std::optional<std::vector<std::string>>> open_files(const FileDialogRequest& request) = 0;
};

// The desktop's file chooser (GtkFileChooserNative: the portal when GTK uses one), owned by the
// window whose label the request names. Needs the GTK main loop to be running.
std::shared_ptr<FileDialog> gtk_file_dialog();

}  // namespace vornix::shell
