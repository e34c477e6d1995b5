#pragma once
// What the class's model is and can take, learnt from the platform's model list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::agent {

struct CatalogueEntry {
  std::string model_name;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<std::string> reasoning_effort;  // "low", "medium" or "high"
  std::optional<bool> images;
  std::optional<std::uint64_t> context_length;

  bool operator==(const CatalogueEntry&) const = default;
};

// One per loop run; only the lowering rules change it.
struct ModelInfo {
  std::string effort = "medium";
  std::string model_name;
  std::uint64_t max_tokens = 24000;
  std::uint64_t context_length = 128000;
  bool send_reasoning = true;
  bool send_reasoning_details = true;
  bool send_images = true;

  bool operator==(const ModelInfo&) const = default;
};

// Reads the first entry of a model list reply body; anything unusable gives the empty entry.
CatalogueEntry catalogue_entry_from_body(std::string_view body);

ModelInfo model_info_from_entry(const CatalogueEntry& entry);

// After the provider refused a request (400, 404 or 422, not for length), switches off or lowers
// the capability its message names. Returns false when no rule matched: the error stands.
bool lower_model_info(ModelInfo& info, std::uint16_t status, std::string_view message);

}  // namespace vornix::agent
