#pragma once
// The deploy records: what the platform answers about an activity's app, and what the page is
// given back. Replies are read strictly (exact keys, strict types, duplicates refused); what the
// page gets is compact JSON with every key, in declaration order, null for a missing value.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/url.hpp"

namespace vornix::deploy {

struct GalleryLinks {
  std::string item_url;                  // itemUrl
  std::optional<std::string> class_url;  // classUrl
  std::optional<std::string> class_tag;  // classTag
  bool operator==(const GalleryLinks&) const = default;
};

struct AppInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string base;
  bool live = false;
  bool disabled = false;
  std::optional<std::string> deployed_at;  // deployedAt
  std::optional<std::string> commit_sha;   // commitSha
  std::optional<GalleryLinks> gallery;
  bool operator==(const AppInfo&) const = default;
};

struct AppReply {
  AppInfo app;
};

struct DeployStatus {
  std::optional<AppInfo> app;
  bool can_deploy = false;  // canDeploy
  bool is_app = false;      // isApp
};

// The reader's message with " at line L column C" on failure.
Result<AppReply> read_app_reply(std::string_view body);
Result<DeployStatus> read_deploy_status(std::string_view body);

std::string app_info_json(const AppInfo& app);
std::string deploy_status_json(const DeployStatus& status);

// url, gallery itemUrl and classUrl resolved against the origin; a text that does not resolve
// stays as it was.
AppInfo resolve_app_links(const net::Url& origin, AppInfo app);

}  // namespace vornix::deploy
