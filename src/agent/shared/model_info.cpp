/*
 * Turns a model list reply into the settings a chat request is built with, and lowers those
 * settings when a request is refused. The body is parsed into a CatalogueEntry whose unknown facts
 * stay unset, and model_info_from_entry lays the known ones over the ModelInfo defaults.
 * lower_model_info then edits such a ModelInfo in place.
 */
#include "agent/shared/model_info.hpp"

#include "agent/shared/json_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

CatalogueEntry catalogue_entry_from_body(std::string_view body) {
  CatalogueEntry entry;
  auto reply = parse_json(body);
  if (!reply) return entry;
  const auto* data = member(*reply, "data");
  if (!data || !data->is_array() || data->empty()) return entry;
  const auto& first = (*data)[0];
  if (!first.is_object()) return entry;
  if (const auto* root = text_member(first, "root")) {
    entry.model_name = *root;
  } else if (const auto* id = text_member(first, "id")) {
    entry.model_name = *id;
  }
  const auto* facts = member(first, "vornix");
  if (!facts || !facts->is_object()) return entry;
  if (const auto* m = member(*facts, "max_output_tokens")) entry.max_output_tokens = json_uint(*m);
  if (const auto* effort = text_member(*facts, "reasoning_effort")) {
    if (*effort == "low" || *effort == "medium" || *effort == "high") entry.reasoning_effort = *effort;
  }
  if (const auto* images = member(*facts, "images"); images && images->is_boolean()) entry.images = images->get<bool>();
  if (const auto* m = member(*facts, "context_length")) {
    if (auto n = json_uint(*m); n && *n > 0) entry.context_length = n;
  }
  return entry;
}

ModelInfo model_info_from_entry(const CatalogueEntry& entry) {
  ModelInfo info;
  if (entry.reasoning_effort) info.effort = *entry.reasoning_effort;
  info.model_name = entry.model_name;
  // A limit below 2000 is ignored and the default of 24000 stays; a larger one is capped: 8192 is
  // kept, 100000 becomes 24000.
  if (entry.max_output_tokens && *entry.max_output_tokens >= 2000) {
    info.max_tokens = std::min<std::uint64_t>(*entry.max_output_tokens, 24000);
  }
  if (entry.context_length) info.context_length = *entry.context_length;
  // An unset images fact compares unequal to false, so pictures stay on unless the entry says no.
  if (entry.images == false) info.send_images = false;
  return info;
}

bool lower_model_info(ModelInfo& info, std::uint16_t status, std::string_view message) {
  if (status != 400 && status != 404 && status != 422) return false;
  std::string m = utf8::lower_for_ascii_match(message);
  auto has = [&](std::string_view w) { return m.find(w) != std::string::npos; };
  // Tested before the plain "reasoning" rule, which the same message would match as well and which
  // switches off more.
  if (info.send_reasoning_details && has("reasoning_details")) {
    info.send_reasoning_details = false;
    return true;
  }
  if (info.send_reasoning && has("reasoning")) {
    info.send_reasoning = false;
    info.send_reasoning_details = false;
    return true;
  }
  if (info.max_tokens > 4000 &&
      (has("max_tokens") || has("max tokens") || has("output tokens") || has("maximum tokens"))) {
    // Repeated refusals step 24000 down to 12000, 6000 and 4000; at 4000 the rule no longer
    // applies, so the lowering comes to an end.
    info.max_tokens = std::max<std::uint64_t>(info.max_tokens / 2, 4000);
    return true;
  }
  if (info.send_images && (has("image") || has("vision") || has("multimodal"))) {
    info.send_images = false;
    return true;
  }
  return false;
}

}  // namespace vornix::agent
