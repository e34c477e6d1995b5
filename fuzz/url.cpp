// fuzz-deps: vornix_net
// URL parsing with and without a base: no crash, and a serialised URL parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/url.hpp"

using namespace vornix::net;

static void check_reparse(const Url& u) {
  auto again = parse_url(u.href());
  if (!again || again->href() != u.href()) std::abort();
  (void)u.origin();
  QueryPairs pairs = u.query_pairs();
  if (parse_form_urlencoded(serialize_form_urlencoded(pairs)) != pairs) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // "base\0input" parses input against base; anything else parses on its own.
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    auto base = parse_url(text.substr(0, nul));
    if (base) {
      check_reparse(*base);
      auto u = parse_url(text.substr(nul + 1), &*base);
      if (u) check_reparse(*u);
    }
  }
  auto u = parse_url(text);
  if (u) check_reparse(*u);
  return 0;
}
