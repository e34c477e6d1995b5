/*
 * Writes and removes the per-user desktop entry and the default-handler lines that send links to
 * this program, and checks whether a system-wide entry already does so. The text is built and
 * edited by functions that work on strings alone; the registering functions read and write the
 * files around them. The string from desktop_exec_value ties them together: registration writes it
 * as the Exec line, and the system check and the removal compare that line with it exactly to tell
 * whether an entry starts this program. Changing the quoting can therefore make entries written
 * earlier look foreign.
 */
#include "shell/scheme_registration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/files.hpp"
#include "platform/folders.hpp"

namespace vornix::shell {
namespace {

Result<void> make_dirs(const std::string& path) {
  std::error_code ec;
  // The call returns false for a folder that already exists, so only ec tells a failure.
  std::filesystem::create_directories(path, ec);
  if (ec) return fail("mkdir " + path + ": " + ec.message());
  return {};
}

// Callers split at newlines first, so none is trimmed here; dropping the carriage return lets
// lines of CRLF files match too.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string desktop_exec_value(std::string_view program) {
  // Quoted argument rules of the Exec key, then the string escaping of the file format.
  std::string quoted = "\"";
  // First pass: /opt/a$b becomes "/opt/a\$b", quotes included, and a percent sign is doubled so
  // that it isn't taken for a field code.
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
  // Second pass: each backslash is doubled, including those just added, so \$ ends as \\$ and a
  // backslash in the path ends as four. It has to follow the quoting, whose own backslashes would
  // otherwise be lost when the file is read.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  // Added last, outside the quotes and with a single percent sign, so it remains a field code that
  // the launcher replaces with the link.
  return out + " %u";
}

std::string desktop_entry_text(const std::string& identifier, const std::string& product, std::string_view program,
                               const std::vector<std::string>& schemes, const std::string& icon) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + product + "\n"
         "Comment=URL:" + identifier + " protocol\n"
         "Exec=" + desktop_exec_value(program) + "\n"
         "Terminal=false\n" +
         (icon.empty() ? std::string("NoDisplay=true\n") : "Icon=" + icon + "\nCategories=Development;Education;\n") +
         "MimeType=" + mime + "\n";
}

std::string set_ini_value(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
  // These views point into the caller's text. The result is built in a separate string, so a
  // caller may assign it back to the string it passed in.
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
      // The section ended without the key, so the entry goes in just before the next header, after
      // any blank lines.
      if (in_section && !written) {
        out += entry + "\n";
        written = true;
      }
      // Only the first section with this header is edited; a repeated one is copied unchanged.
      in_section = t == header && !seen_section;
      if (t == header) seen_section = true;
    } else if (in_section) {
      auto eq = t.find('=');
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key) {
        // The first match is replaced in place and later duplicates are dropped: x=1, x=2 set to 3
        // leaves a single x=3.
        if (!written) out += entry + "\n";
        written = true;
        continue;
      }
    }
    out.append(lines[i]);
    out.push_back('\n');
  }
  // The section was the last one in the text, so no following header triggered the insertion
  // above.
  if (in_section && !written) {
    out += entry + "\n";
    written = true;
  }
  if (!written) {
    // A new section is set off by one blank line, unless the text is empty or already ends with
    // one.
    if (!out.empty() && out.substr(out.size() >= 2 ? out.size() - 2 : 0) != "\n\n") out += "\n";
    out += header + "\n" + entry + "\n";
  }
  return out;
}

std::string remove_ini_value(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value) {
  // Sections as runs of lines; a section's header is kept only while it has an entry left.
  const std::string header = "[" + std::string(section) + "]";
  // Example: when [A] holds only the line to remove, its header waits here, is never joined by a
  // kept line, and is dropped at the next header or the end of the text.
  std::string out, pending;  // pending: the section's header (and blank lines) not yet written
  bool in_section = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    const bool has_newline = nl != std::string_view::npos;
    text = has_newline ? text.substr(nl + 1) : std::string_view();
    std::string whole = std::string(line) + (has_newline ? "\n" : "");
    std::string_view t = trim(line);
    if (!t.empty() && t.front() == '[') {
      // Whatever is still pending belongs to a section that had no line to keep.
      pending.clear();
      in_section = t == header;
      if (in_section) {
        pending = whole;
        continue;
      }
    } else if (in_section) {
      auto eq = t.find('=');
      // The whole value must match, so a line listing several desktop files stays. Unlike
      // set_ini_value, this edits each section with the header.
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key && trim(t.substr(eq + 1)) == value) continue;
      if (t.empty() && !pending.empty()) {
        pending += whole;
        continue;
      }
      out += pending;
      pending.clear();
    }
    out += whole;
  }
  // A blank line that only separated the dropped section from the one before goes too.
  while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
  return out;
}

namespace {

struct UserFolders {
  std::string apps, config;
};

UserFolders user_folders(const Settings& settings) {
  const auto no_home = platform::temp_dir(settings);
  return {(platform::user_data_home(settings).value_or(no_home / ".local" / "share") / "applications").string(),
          platform::user_config_home(settings).value_or(no_home / ".config").string()};
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The Exec= value of a desktop file's text, or none.
std::optional<std::string> exec_line(const std::string& text) {
  // Takes the first Exec= line in the text, whichever group it stands in.
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("Exec=")) return std::string(line.substr(5));
  }
  return std::nullopt;
}

}  // namespace

Result<void> register_link_schemes(const std::string& identifier, const std::string& product,
                                   const std::string& program, const std::vector<std::string>& schemes,
                                   const Settings& settings, const std::string& icon) {
  const UserFolders folders = user_folders(settings);
  if (auto r = make_dirs(folders.apps); !r) return r;
  const std::string desktop_id = identifier + ".desktop";
  // The desktop file is written before the list, so the list isn't pointed at an entry that failed
  // to be written. If a later step fails, the desktop file stays.
  if (auto r = write_file_atomic(folders.apps + "/" + desktop_id,
                                 desktop_entry_text(identifier, product, program, schemes, icon));
      !r)
    return r;

  if (auto r = make_dirs(folders.config); !r) return r;
  const std::string list = folders.config + "/mimeapps.list";
  std::string text = read_text(list).value_or(std::string());
  // Each pass edits the result of the one before, and the list is written once with all schemes in
  // it.
  for (const auto& s : schemes) text = set_ini_value(text, "Default Applications", "x-scheme-handler/" + s, desktop_id);
  return write_file_atomic(list, text);
}

bool system_handles_links(const std::string& desktop_name, std::string_view program, std::string_view data_dirs) {
  std::string dirs(data_dirs);
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  const std::string wanted = desktop_exec_value(program);
  std::string_view rest = dirs;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Skips relative folders and the empty items that a doubled colon leaves, as in /a::/b.
    if (dir.empty() || dir.front() != '/') continue;
    auto text = read_text(std::string(dir) + "/applications/" + desktop_name);
    if (text && exec_line(*text) == wanted) return true;
  }
  return false;
}

Result<void> unregister_link_schemes(const std::string& identifier, const std::string& program,
                                     const std::vector<std::string>& schemes, const Settings& settings) {
  const UserFolders folders = user_folders(settings);
  const std::string desktop_id = identifier + ".desktop";
  const std::string desktop = folders.apps + "/" + desktop_id;
  // An entry under the same identifier that starts another path is left alone, and the check below
  // then keeps its handler lines as well.
  if (auto text = read_text(desktop); text && exec_line(*text) == desktop_exec_value(program)) {
    if (::unlink(desktop.c_str()) != 0 && errno != ENOENT)
      return fail("remove " + desktop + ": " + std::strerror(errno));
  }
  // The lines go only while no other program of ours owns that desktop file.
  if (std::filesystem::exists(desktop)) return {};
  const std::string list = folders.config + "/mimeapps.list";
  auto before = read_text(list);
  if (!before) return {};
  std::string text = *before;
  for (const auto& s : schemes)
    text = remove_ini_value(text, "Default Applications", "x-scheme-handler/" + s, desktop_id);
  // Avoids rewriting the list when the edits changed nothing.
  if (text == *before) return {};
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    if (::unlink(list.c_str()) != 0 && errno != ENOENT) return fail("remove " + list + ": " + std::strerror(errno));
    return {};
  }
  return write_file_atomic(list, text);
}

}  // namespace vornix::shell
