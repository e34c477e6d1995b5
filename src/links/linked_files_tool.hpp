#pragma once
// The linked_files tool: without a name it lists the linked files; with one it shows the file in
// the form that suits its kind. Reads files: run it on the blocking pool.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/linked_file_tools.hpp"

namespace vornix::links {

using agent::tools::LinkedFilesReply;

inline constexpr std::size_t kTextReadLimit = 8'388'608;
inline constexpr std::uint64_t kPictureLimit = 3'500'000;

std::string base64_encode(std::string_view bytes);

// `arguments`: the call's arguments as parsed (anything but an object has none). A document or
// sheet read ends when `stopped` says so, and the reply is then a failure. What is set aside in
// place of ".vornix" on the way is noted in `log`. This is the agent's LinkedFilesTool.
LinkedFilesReply linked_files_call(const std::filesystem::path& dir, const nlohmann::json& arguments, bool images,
                                   const agent::tools::StopCheck& stopped = {}, const FolderLog& log = {});
// The same for the arguments as JSON text.
LinkedFilesReply linked_files(const std::filesystem::path& dir, std::string_view arguments_json, bool images,
                              const agent::tools::StopCheck& stopped = {});

}  // namespace vornix::links
