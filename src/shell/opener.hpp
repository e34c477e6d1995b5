#pragma once
// Opening an address outside the program, with the user's default application (the browser for
// web addresses), and showing a folder in the file manager. Behind functions so that tests never
// start a real browser or file manager.
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace vornix::shell {

struct Opener {
  using OpenUri = std::function<Result<void>(const std::string& uri)>;
  using ShowFolder = std::function<Result<void>(const std::filesystem::path& folder)>;

  Opener() = default;
  // From a plain address opener: a folder is shown by opening its file URI.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Opener> && std::is_constructible_v<OpenUri, F>)
  Opener(F&& open) : open_uri(std::forward<F>(open)) {}
  Opener(OpenUri open, ShowFolder show) : open_uri(std::move(open)), show_folder_fn(std::move(show)) {}

  Result<void> operator()(const std::string& uri) const {
    if (!open_uri) return fail("no opener");
    return open_uri(uri);
  }
  explicit operator bool() const { return static_cast<bool>(open_uri); }
  Result<void> show_folder(const std::filesystem::path& folder) const;

  OpenUri open_uri;
  ShowFolder show_folder_fn;
};

// "file://" + the path, percent-encoded where a URI needs it.
std::string folder_uri(const std::filesystem::path& folder);

// The desktop's default handler for the address's scheme; folders through the file manager's
// D-Bus interface (org.freedesktop.FileManager1.ShowItems), else their URI. Any thread.
Opener system_opener();

}  // namespace vornix::shell
