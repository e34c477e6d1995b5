// Fuzzes a dev server child's output as the pump sees it: the input is cut into reads whose sizes
// it chooses, split into lines (long lines in pieces), cleaned and scanned for escape sequences
// and local addresses. Pieces must hold every byte in order and stay within the piece size; on
// ASCII text both patterns must find exactly what RE2 finds with the same patterns.
// fuzz-deps: vornix_dev re2
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dev/dev_output.hpp"
#include "dev/dev_patterns.hpp"

using namespace vornix::dev;

namespace {

// The same patterns for RE2, whose \s leaves out the vertical tab: spelled out instead.
const RE2& re2_ansi() {
  static const RE2 re(R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))");
  return re;
}
const RE2& re2_url() {
  static const RE2 re(
      R"(\bhttp://(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):([0-9]{2,5})(/[^\t\n\x0b\f\r '"`<>)\]]*)?)");
  return re;
}

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string re2_strip(const std::string& line) {
  std::string out = line;
  RE2::GlobalReplace(&out, re2_ansi(), "");
  return out;
}

// Searched from an offset in the whole text (not in what is left of it), so that \b sees the
// character before the offset, as the program's matcher does: "300http://" holds no boundary.
std::vector<LocalUrlMatch> re2_urls(const std::string& text) {
  std::vector<LocalUrlMatch> found;
  const re2::StringPiece in(text);
  re2::StringPiece groups[4];
  std::size_t at = 0;
  while (at <= text.size() && re2_url().Match(in, at, text.size(), RE2::UNANCHORED, groups, 4)) {
    LocalUrlMatch m{std::string(groups[1]), std::string(groups[2]), std::nullopt};
    if (groups[3].data() != nullptr) m.path = std::string(groups[3]);
    found.push_back(std::move(m));
    at = static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data());
  }
  return found;
}

void check_line(const std::string& raw) {
  const std::string line = clean_dev_line(raw);
  const std::string stripped = strip_ansi(line);
  const auto urls = find_local_urls(stripped);
  for (const auto& m : urls)
    if (!normalize_dev_url(m).starts_with("http://")) std::abort();
  if (ascii(raw)) {
    if (re2_strip(line) != stripped) std::abort();
    if (re2_urls(stripped) != urls) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: the read size (1..256 bytes, or 8192); a long line is made by repeating the rest.
  const std::size_t read = data[0] == 0 ? 8192 : data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] == 255 && !input.empty()) {
    std::string longer;
    while (longer.size() < kMaxLinePiece * 2 + 100) longer += input;
    input = longer;
  }
  std::size_t total = 0, lines = 0;
  LineSplitter splitter([&](std::string_view piece) {
    if (piece.size() > kMaxLinePiece || piece.find('\n') != std::string_view::npos) std::abort();
    total += piece.size();
    ++lines;
    check_line(std::string(piece));
  });
  for (std::size_t at = 0; at < input.size(); at += read) splitter.feed(std::string_view(input).substr(at, read));
  splitter.finish();
  std::size_t newlines = 0;
  for (char c : input) newlines += c == '\n';
  if (total + newlines != input.size()) std::abort();
  return 0;
}
