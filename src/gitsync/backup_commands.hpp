#pragma once
// The backups panel's two commands: the list of a folder's backups and the export of one backup's
// files into "backups/{activity id}/{name}" beside the workspace root.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::gitsync {

struct BackupEntry {
  std::string name;
  std::uint64_t at_ms = 0;
  std::string message;
  std::size_t files = 0;
};

// The backup name as a number: an optional "+", then digits only, no overflow; else 0.
std::uint64_t backup_at_ms(std::string_view name);
bool valid_activity_id(std::string_view id);
bool valid_backup_name(std::string_view name);
// A path from a backup's tree that may be written below the export folder: relative, with no
// empty, ".", ".." or ".git" component.
bool export_path_ok(std::string_view path);
// The workspace root's parent (the root itself without one) + "backups" + id + name.
std::filesystem::path export_folder(const std::filesystem::path& workspace_root, std::string_view activity_id,
                                    std::string_view name);

// Newest first. `in_workspace` answers whether the folder lies in the workspace.
Result<std::vector<BackupEntry>> list_backups(const std::string& dir, bool in_workspace);
std::string backups_json(const std::vector<BackupEntry>& entries);

struct ExportRequest {
  std::string dir;
  std::string activity_id;
  std::string name;
  std::filesystem::path workspace_root;
  bool in_workspace = false;
};
// Writes the files the backup changed and answers the export folder; `show` is asked to show it
// (its failure is ignored).
Result<std::filesystem::path> export_backup(const ExportRequest& request,
                                            const std::function<void(const std::filesystem::path&)>& show);

}  // namespace vornix::gitsync
