/*
 * Works on strings and paths alone, with no socket or file access and no state kept between calls.
 * Received bytes are first scanned for a complete head, then parsed into method, target and host;
 * the target is then mapped to a relative path, whose extension gives the content type. HTML gets
 * the reload script inserted, and the 404 page goes through the same insertion. Text from the
 * request is percent-decoded once, before it is checked or shown.
 */
#include "dev/preview_http.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "base/ascii.hpp"
#include "base/html_escape.hpp"
#include "base/utf8.hpp"
#include "net/loopback_server.hpp"

namespace vornix::dev {
namespace fs = std::filesystem;
namespace {

// The leading-dot test also covers "." and "..", so an accepted segment can't climb out of the
// folder. The explicit length 3 is needed because the NUL would otherwise end the literal early.
bool refused_segment(std::string_view segment) {
  return segment.starts_with('.') || segment.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos ||
         segment == "node_modules";
}

}  // namespace

HeadScan scan_preview_head(std::string_view received) {
  // 32,768 bytes may still be a complete head; one byte more is refused.
  if (received.size() >= kPreviewHeadLimit) return HeadScan::too_large;
  if (received.size() > 3 && received.find("\r\n\r\n") != std::string_view::npos) return HeadScan::complete;
  return HeadScan::more;
}

PreviewHead parse_preview_head(std::string_view received) {
  // Only the head counts; bytes after the blank line are a body, which is never read.
  auto end = received.find("\r\n\r\n");
  // Without a blank line `end` is npos, and substr then passes on everything received.
  net::ServerRequest request = net::parse_request_head(received.substr(0, end));
  PreviewHead head{std::move(request.method), std::move(request.target), std::nullopt};
  for (const auto& [name, value] : request.headers) {
    if (ascii_lower(name) == "host") {
      head.host = ascii_lower(value);
      break;
    }
  }
  return head;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4" the size is 2 and i + 2 is 2, so it is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the byte "/".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole result, as one character may be spread over several escapes: "%C3%A9" is
  // valid, "%C3" alone is not.
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::optional<MappedTarget> map_preview_target(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!path.starts_with('/')) return std::nullopt;
  // Decoding comes before the split, so an encoded slash separates segments and encoded dots meet
  // the same check: "/a%2F%2E%2E" becomes "a" and "..", and is refused.
  auto decoded = percent_decode(path);
  if (!decoded) return std::nullopt;
  MappedTarget mapped{fs::path(), std::string(path)};
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes add nothing: "//a/" maps to "a", and "/" leaves the
    // relative path empty.
    if (segment.empty()) continue;
    if (refused_segment(segment)) return std::nullopt;
    // A segment holds no "/", so the append can't be taken as an absolute path that replaces what
    // was built so far.
    mapped.relative /= fs::path(std::string(segment));
  }
  return mapped;
}

std::string_view mime_for_path(const fs::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"cjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"webmanifest", "application/manifest+json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"py", "text/plain; charset=utf-8"},
      {"ts", "text/plain; charset=utf-8"},
      {"tsx", "text/plain; charset=utf-8"},
      {"jsx", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"xml", "application/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
  }};
  constexpr std::string_view kDefault = "application/octet-stream";
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".html", has no extension here. For "a.tar.gz" only
  // "gz" is looked up.
  if (dot == std::string::npos || dot == 0 || name == "..") return kDefault;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!utf8::is_valid(ext)) return kDefault;
  const std::string lower = ascii_lower(ext);
  if (lower == "woff") return "font/woff";
  if (lower == "woff2") return "font/woff2";
  for (const auto& [e, type] : kTypes)
    if (e == lower) return type;
  return kDefault;
}

std::size_t last_body_tag(std::string_view html) {
  constexpr std::string_view kTag = "</body>";
  // Guards the unsigned subtraction below, which would wrap around for a shorter text.
  if (html.size() < kTag.size()) return std::string_view::npos;
  // Back from the end one '<' at a time: no lower-case copy of the page, and the tag mostly ends it.
  for (std::size_t end = html.size() - kTag.size() + 1; end > 0;) {
    // Only the first `end` bytes are searched, so a full tag always fits after a hit: with 10
    // bytes, end starts at 4 and the last possible start is 3.
    const void* lt = ::memrchr(html.data(), '<', end);
    if (!lt) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(lt) - html.data());
    if (ascii_iequals(html.substr(at, kTag.size()), kTag)) return at;
    // Leaves the rejected '<' out of the next search, so each round shrinks the range and the loop
    // ends.
    end = at;
  }
  return std::string_view::npos;
}

std::string inject_live_reload(std::string_view html) {
  const auto at = last_body_tag(html);
  std::string out;
  out.reserve(html.size() + kLiveReloadScript.size());
  if (at == std::string::npos) {
    out.append(html);
    out.append(kLiveReloadScript);
  } else {
    out.append(html.substr(0, at));
    out.append(kLiveReloadScript);
    out.append(html.substr(at));
  }
  return out;
}

std::string not_found_page(std::string_view target) {
  // A target that can't be decoded shows as an empty name rather than failing the page.
  const std::string shown = percent_decode(target.substr(0, target.find('?'))).value_or("");
  std::string page =
      "<!doctype html><meta charset=utf-8><title>404</title><body style=\"font:14px -apple-system,'Segoe UI',"
      "sans-serif;color:#71717a;padding:24px\"><b style=\"color:#09090b\">404</b> · 파일이 없어요: <code>";
  // Escaped after decoding, because decoding can bring back "<" and "&" from the request.
  page += html_escape(shown);
  page += "</code>";
  return inject_live_reload(page);
}

}  // namespace vornix::dev
