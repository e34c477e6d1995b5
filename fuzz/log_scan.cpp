// Fuzzes the log scan of the end-of-turn checks on two arbitrary logs and their marks: at most 14
// lines come back, each labelled, valid UTF-8, one line of at most 400 characters with no white
// space in front; and feeding a log in pieces of any size finds what reading it whole finds.
// fuzz-deps: vornix_agent
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine/log_scan.hpp"
#include "base/utf8.hpp"

using namespace vornix;

namespace {

bool well_formed(const std::string& line) {
  std::string_view rest;
  for (std::string_view label : {"[dev server] ", "[page] "}) {
    if (line.starts_with(label)) rest = std::string_view(line).substr(label.size());
  }
  return !rest.empty() && utf8::is_valid(rest) && rest.find('\n') == std::string_view::npos &&
         utf8::char_count(rest) <= agent::kFoundLineChars && utf8::trim_start(rest) == rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint64_t dev_mark = data[0] | (data[1] << 8);
  const std::uint64_t browser_mark = data[2] | (data[3] << 8);
  const std::size_t piece = 1 + data[4];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
  const std::size_t cut = rest.size() * data[5] / 255;
  const std::string_view dev = rest.substr(0, cut), browser = rest.substr(cut);

  const std::vector<std::string> found = agent::scan_log_texts(dev, dev_mark, browser, browser_mark);
  if (found.size() > agent::kMaxFoundLines) std::abort();
  for (const auto& line : found)
    if (!well_formed(line)) std::abort();

  std::vector<std::string> pieced;
  auto feed = [&](std::string_view text, std::uint64_t mark, std::string_view label) {
    agent::LogLineScanner scanner(label, pieced);
    if (text.size() >= mark) text.remove_prefix(mark);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      if (!scanner.feed(text.substr(at, piece))) return;
    }
    scanner.finish();
  };
  feed(dev, dev_mark, "dev server");
  feed(browser, browser_mark, "page");
  if (pieced != found) std::abort();
  return 0;
}
