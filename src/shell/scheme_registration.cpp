#include "shell/scheme_registration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.hpp"
#include "platform/folders.hpp"

namespace vornix::shell {
namespace {

Result<void> make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail("mkdir " + path + ": " + ec.message());
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string desktop_exec_value(std::string_view program) {
  // Quoted argument rules of the Exec key, then the string escaping of the file format.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted.push_back(c);
  }
  quoted += "\"";
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out + " %u";
}

std::string desktop_entry_text(const std::string& identifier, const std::string& product, std::string_view program,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + product + "\n"
         "Comment=URL:" + identifier + " protocol\n"
         "Exec=" + desktop_exec_value(program) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime + "\n";
}

std::string set_ini_value(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  const std::string header = "[" + std::string(section) + "]";
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::string out;
  bool in_section = false, seen_section = false, written = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    if (!t.empty() && t.front() == '[') {
      if (in_section && !written) {
        out += entry + "\n";
        written = true;
      }
      in_section = t == header && !seen_section;
      if (t == header) seen_section = true;
    } else if (in_section) {
      auto eq = t.find('=');
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key) {
        if (!written) out += entry + "\n";
        written = true;
        continue;
      }
    }
    out.append(lines[i]);
    out.push_back('\n');
  }
  if (in_section && !written) {
    out += entry + "\n";
    written = true;
  }
  if (!written) {
    if (!out.empty() && out.substr(out.size() >= 2 ? out.size() - 2 : 0) != "\n\n") out += "\n";
    out += header + "\n" + entry + "\n";
  }
  return out;
}

Result<void> register_link_schemes(const std::string& identifier, const std::string& product, const std::string& program,
                                   const std::vector<std::string>& schemes, const Settings& settings) {
  const auto no_home = platform::temp_dir(settings);
  const std::string apps = (platform::user_data_home(settings).value_or(no_home / ".local" / "share") / "applications").string();
  if (auto r = make_dirs(apps); !r) return r;
  const std::string desktop_id = identifier + ".desktop";
  if (auto r = write_file_atomic(apps + "/" + desktop_id, desktop_entry_text(identifier, product, program, schemes)); !r) return r;

  const std::string config = platform::user_config_home(settings).value_or(no_home / ".config").string();
  if (auto r = make_dirs(config); !r) return r;
  const std::string list = config + "/mimeapps.list";
  std::string text;
  if (std::ifstream in(list, std::ios::binary); in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  for (const auto& s : schemes) text = set_ini_value(text, "Default Applications", "x-scheme-handler/" + s, desktop_id);
  return write_file_atomic(list, text);
}

}  // namespace vornix::shell
