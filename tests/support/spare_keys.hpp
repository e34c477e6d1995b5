#pragma once
// Keys for characters the test display's keyboard map lacks (Hangul, emoji) and for keys it has no
// key for (the 한/영 key), so that xdotool types them as a person would. Left to itself, xdotool
// maps such a character onto a spare key just for the press and takes the map back right after;
// a program that reads the key only then (a slow one) reads nothing. Here they stay mapped for as
// long as the object lives.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "support/subprocess.hpp"

namespace vornix::test {

class SpareKeys {
 public:
  // Every character beyond ASCII in `texts`, and the keys named in `keysyms` (X keysym names).
  explicit SpareKeys(const std::vector<std::string>& texts, std::vector<std::string> keysyms = {}) {
    std::set<char32_t> seen;
    for (const std::string& text : texts)
      for (char32_t c : code_points(text))
        if (c > 0x7f && seen.insert(c).second) {
          char name[16];
          std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(c));
          keysyms.push_back(name);
        }
    std::string map;
    if (!run({"/usr/bin/xmodmap", "-pke"}, &map)) return;
    // Lines "keycode  93 =" are keys with nothing on them (8, the lowest, is left alone).
    std::istringstream lines(map);
    std::vector<std::string> edits;
    for (std::string line; std::getline(lines, line) && edits.size() < keysyms.size();) {
      std::istringstream words(line);
      std::string keycode, equals, rest;
      int code = 0;
      if (words >> keycode >> code >> equals && keycode == "keycode" && equals == "=" && !(words >> rest) && code > 8) {
        edits.push_back("keycode " + std::to_string(code) + " = " + keysyms[edits.size()]);
        spare_.push_back(code);
      }
    }
    if (edits.size() < keysyms.size()) {
      error_ = "too few spare keys on the display";
      return;
    }
    std::vector<std::string> argv = {"/usr/bin/xmodmap"};
    for (const std::string& e : edits) argv.insert(argv.end(), {"-e", e});
    if (!run(argv, nullptr)) error_ = "xmodmap failed";
  }
  ~SpareKeys() {
    std::vector<std::string> argv = {"/usr/bin/xmodmap"};
    for (int code : spare_) argv.insert(argv.end(), {"-e", "keycode " + std::to_string(code) + " ="});
    if (!spare_.empty()) run(argv, nullptr);
  }
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  const std::string& error() const { return error_; }

 private:
  // The text's code points, as the project decodes UTF-8.
  static std::vector<char32_t> code_points(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
      const auto step = utf8::decode_at(s, i);
      out.push_back(step.value);
      i += step.length;
    }
    return out;
  }
  bool run(const std::vector<std::string>& argv, std::string* out) {
    Proc p = start(argv, {});
    std::string text;
    const bool ok = wait_exit(p, kHangGuard, &text) == 0;
    if (!ok) error_ = argv[0] + " failed: " + text;
    if (out) *out = text;
    return ok;
  }

  std::vector<int> spare_;
  std::string error_;
};

// Presses keys with xdotool: "{Name}" a key (Hangul is the 한/영 key), anything else typed as text,
// at a person's pace. "" when every press went, else the keys and what xdotool said.
inline std::string press_keys(const std::vector<std::string>& keys, std::chrono::seconds bound) {
  for (const std::string& k : keys) {
    const bool named = k.size() > 2 && k.front() == '{' && k.back() == '}';
    Proc xdotool = start(
        {"/usr/bin/xdotool", named ? "key" : "type", "--delay", "150", named ? k.substr(1, k.size() - 2) : k}, {});
    std::string out;
    if (wait_exit(xdotool, bound, &out) != 0) return k + ": " + out;
  }
  return "";
}

}  // namespace vornix::test
