// Fuzzes the reading of relay error bodies and retry headers, and the classifiers.
// fuzz-deps: vornix_agent
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/engine/ai_error.hpp"
#include "agent/shared/model_info.hpp"

using namespace vornix::agent;

// Uses one input as body, header value and status; results go unchecked, so it looks for crashes
// and sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string message = read_ai_error(text);
  // High byte first: 0x01 0xAD gives 429. Input under two bytes gives 0, avoiding a read past its
  // end.
  std::uint16_t status = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
  (void)classify_ai_error(status, message);
  (void)is_context_length_error(status, message);
  ModelInfo info;
  (void)lower_model_info(info, status, message);
  (void)catalogue_entry_from_body(text);
  (void)retry_after_delay({{"retry-after-ms", text}, {"retry-after", text}});
  (void)retry_after_delay({{"Retry-After", text}});
  return 0;
}
