#pragma once
// The pure parts of the static preview server: reading a request head, mapping a request target
// to a file below the served folder, content types, the live-reload script and the not-found page.
// The server itself (sockets, files) is in preview_server.hpp.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::dev {

// More received than this before the head ended: 431.
inline constexpr std::size_t kPreviewHeadLimit = 32'769;

enum class HeadScan { more, complete, too_large };

// What the bytes received so far amount to. The size limit is checked before the blank line is
// looked for, so a head that ends past the limit is still too large.
HeadScan scan_preview_head(std::string_view received);

struct PreviewHead {
  std::string method;
  std::string target;
  std::optional<std::string> host;  // the first Host header's value, trimmed, ASCII lower case
};

// The request line and the Host header of the received bytes (invalid UTF-8 replaced).
PreviewHead parse_preview_head(std::string_view received);

// "%XX" as that byte, every other byte as it is ("+" stays); none for a "%" without two hex
// digits after it or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

struct MappedTarget {
  std::filesystem::path relative;  // below the served folder; empty for the folder itself
  std::string path;                // the target's path as sent (no query, no fragment)
};

// The file that a target names below the served folder, without looking at the file system; none
// when the target has no "/" path, its encoding is broken, or a segment is hidden (starts with
// "."), holds NUL, ":" or "\", or is "node_modules".
std::optional<MappedTarget> map_preview_target(std::string_view target);

// The content type by the name's last extension (ASCII case ignored); application/octet-stream
// when there is none or it is not known.
std::string_view mime_for_path(const std::filesystem::path& path);

// The script that reports the page's address to the frame's parent and reloads the page when the
// served folder's stamp changes.
inline constexpr std::string_view kLiveReloadScript =
    "<script data-vornix-preview>(()=>{try{parent.postMessage({vornixPreview:location.href},'*')}catch(e){}"
    "let s=null;const t=()=>fetch('/__vornix/stamp',{cache:'no-store'}).then(r=>r.text()).then(v=>{if(s!==null"
    "&&v!==s)location.reload();s=v}).catch(()=>{}).finally(()=>setTimeout(t,1000));t()})()</script>";

// Where the last "</body>" (any ASCII case) in `html` starts; npos when it has none.
std::size_t last_body_tag(std::string_view html);

// The document with the script before its last "</body>" (any ASCII case), else at its end.
std::string inject_live_reload(std::string_view html);

// The 404 page for a target, with the live-reload script, so it turns into the page once the
// file exists.
std::string not_found_page(std::string_view target);

}  // namespace vornix::dev
