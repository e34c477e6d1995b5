// Fuzzes the loopback servers' request reader with the endpoint's limits: the input, part of it
// already received and the rest fed through a socket in chunks, is a request or anything else.
// Whatever arrives, the reader answers with a request or nothing; a request's body never exceeds
// its length or the limit.
// fuzz-deps: vornix_net
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/loopback_server.hpp"

using namespace vornix;
using namespace vornix::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // Small limits so that the fuzzer reaches them.
  RequestLimits limits;
  limits.max_head = 512;
  limits.max_body = 256;
  limits.read_size = 64;
  limits.receive_timeout = std::chrono::milliseconds(1000);

  // Pure parts first.
  const auto head_end = input.find("\r\n\r\n");
  ServerRequest parsed = parse_request_head(std::string_view(input).substr(0, head_end));
  for (const auto& [name, value] : parsed.headers)
    if (name.find(':') != std::string::npos) std::abort();
  if (auto len = find_header(parsed.headers, "content-length")) (void)parse_content_length(*len);

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  UniqueFd reader(sv[0]), writer(sv[1]);
  // The accept loop may have read part of it already: as many bytes as the first one says.
  const std::size_t already = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % (input.size() + 1);
  std::thread feeder([&] {
    write_all(writer.get(), std::string_view(input).substr(already));
    ::shutdown(writer.get(), SHUT_WR);
  });
  auto request = read_request(reader.get(), limits, input.substr(0, already));
  feeder.join();
  if (request) {
    if (request->body.size() > limits.max_body) std::abort();
    if (head_end == std::string::npos) std::abort();
    const std::uint64_t length =
        find_header(request->headers, "content-length")
            .and_then([](std::string_view v) { return parse_content_length(v); })
            .value_or(0);
    if (request->body.size() > length) std::abort();
  }
  return 0;
}
