// Hangul composition on arbitrary bytes: never longer than its input, valid text stays valid,
// and composing twice changes nothing more.
// fuzz-deps: vornix_base
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/compose_hangul.hpp"
#include "base/utf8.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = compose_hangul(in);
  if (out.size() > in.size()) std::abort();
  if (utf8::is_valid(in) && !utf8::is_valid(out)) std::abort();
  if (compose_hangul(out) != out) std::abort();
  return 0;
}
