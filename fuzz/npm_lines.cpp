// fuzz-deps: vornix_deploy
// npm's output: any bytes give at most 40 lines of valid UTF-8 without line ends, the reader
// always reaches the end of the stream, and short output without "\r" comes back whole.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/utf8.hpp"
#include "deploy/npm_runner.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::deploy;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  std::thread writer([&] {
    std::string_view rest = in;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  auto tail = std::make_shared<OutputTail>();
  read_output_lines(fds[0], tail);
  writer.join();
  CHECK(tail->lines.size() <= kTailLines);
  std::string joined;
  for (std::size_t i = 0; i < tail->lines.size(); ++i) {
    const auto& line = tail->lines[i];
    CHECK(vornix::utf8::is_valid(line) && line.find('\n') == std::string::npos);
    if (i) joined += '\n';
    joined += line;
  }
  std::size_t newlines = 0;
  for (char c : in) newlines += c == '\n';
  if (in.find('\r') == std::string_view::npos && newlines < kTailLines) {
    std::string expected = vornix::utf8::decode_lossy(in);
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    CHECK(joined == expected);
  }
  return 0;
}
