// Fuzzes the local platform server's look at a request as it arrives: looked at again as each
// byte comes, it says what a fresh look at the same bytes says, and once a request is ready to be
// read, more bytes never take that back. Small limits, so that they are reached.
// fuzz-deps: vornix_base
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "local-platform/request_scan.hpp"

using vornix::test::request_ready;
using vornix::test::RequestScan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 96, kBody = 160;
  if (size > 2048) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RequestScan whole;
  const bool ready = request_ready(input, whole, kHead, kBody);
  RequestScan growing;
  for (std::size_t n = 0; n <= size; ++n) {
    RequestScan fresh;
    const bool fresh_ready = request_ready(input.substr(0, n), fresh, kHead, kBody);
    CHECK(request_ready(input.substr(0, n), growing, kHead, kBody) == fresh_ready);
    if (fresh_ready) {
      CHECK(ready);
      break;
    }
  }
  return 0;
}
