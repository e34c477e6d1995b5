// Fuzzes the tsserver frame reader. The first byte picks the mode: raw bytes (anything may come,
// nothing may crash or grow without bound), or a stream built from the input of valid response
// frames between junk lines that hold no header, every one of which must arrive in order. Either
// stream is handed to the reader in chunks whose sizes the input chooses.
// fuzz-deps: vornix_dev
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev/tsserver_reader.hpp"

using namespace vornix;
using namespace vornix::dev;

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool empty() const { return pos >= size; }
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

// Junk line: printable ASCII (valid UTF-8) without "Content-Length:", ended by "\n".
std::string junk_line(Input& in) {
  std::size_t len = in.byte() % 40;
  std::string line;
  for (std::size_t i = 0; i < len && !in.empty(); ++i) line += static_cast<char>(' ' + in.byte() % 95);
  while (line.find("Content-Length:") != std::string::npos) line.erase(line.find("Content-Length:"), 1);
  return line + "\n";
}

void check(const std::string& stream, const std::vector<std::size_t>& chunks, const std::vector<long>* expected) {
  auto [sender, receiver] = response_channel();
  std::size_t pos = 0, turn = 0;
  ReadFn read = [&](char* buffer, std::size_t size) -> ssize_t {
    std::size_t n = std::min(size, stream.size() - pos);
    if (!chunks.empty()) n = std::min(n, chunks[turn++ % chunks.size()]);
    std::memcpy(buffer, stream.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  };
  read_tsserver_frames(read, sender);
  { ResponseSender gone = std::move(sender); }
  FakeClock clock;
  std::vector<long> got;
  while (auto value = receiver.receive_until(clock, clock.steady_now())) {
    if (!value->is_object() || (*value)["type"] != "response") std::abort();
    got.push_back(value->value("request_seq", -1L));
  }
  if (expected && got != *expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const bool built = in.byte() & 1;
  std::vector<std::size_t> chunks;
  for (int i = in.byte() % 8; i > 0; --i) chunks.push_back(1 + in.byte() % 64);
  if (!built) {
    check(std::string(reinterpret_cast<const char*>(data) + in.pos, size - std::min(size, in.pos)), chunks, nullptr);
    return 0;
  }
  std::string stream;
  std::vector<long> expected;
  while (!in.empty()) {
    if (in.byte() % 2) {
      stream += junk_line(in);
    } else {
      const long seq = static_cast<long>(expected.size());
      std::string body = R"({"type":"response","request_seq":)" + std::to_string(seq) + R"(,"pad":")" +
                         std::string(in.byte() % 32, 'p') + "\"}";
      stream += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      expected.push_back(seq);
    }
  }
  check(stream, chunks, &expected);
  return 0;
}
