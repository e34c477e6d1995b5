/*
 * Shows a folder through its own function when one is set, else hands the folder's file URI to the
 * general opener.
 */
#include "shell/opener.hpp"

namespace vornix::shell {

Result<void> Opener::show_folder(const std::filesystem::path& folder) const {
  if (show_folder_fn) return show_folder_fn(folder);
  return (*this)(folder_uri(folder));
}

std::string folder_uri(const std::filesystem::path& folder) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned keeps c >> 4 within 0 to 15 for bytes above 127; a space (0x20) becomes %20.
  for (unsigned char c : folder.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace vornix::shell
