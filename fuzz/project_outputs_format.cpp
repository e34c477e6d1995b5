// The texts of the project_outputs tool on any JSON reply: they never crash, are valid text (dates
// are cut on character boundaries), and keep their fixed openings.
// fuzz-deps: vornix_agent
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/project_outputs_tool.hpp"
#include "base/utf8.hpp"

using namespace vornix;

namespace {

void check_list(const nlohmann::json& outputs) {
  const std::string text = agent::tools::format_outputs_list(outputs);
  if (!utf8::is_valid(text)) std::abort();
  const bool listed = outputs.is_array() && !outputs.empty();
  if (listed != text.starts_with("The team's saved work in this project")) std::abort();
}

void check_item(const nlohmann::json& output) {
  const std::string text = agent::tools::format_output_item(output);
  if (!utf8::is_valid(text)) std::abort();
  if (!text.starts_with("\u300c")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (reply.is_discarded()) return 0;
  check_list(reply);
  check_item(reply);
  if (reply.is_object()) {
    if (auto it = reply.find("outputs"); it != reply.end()) check_list(*it);
    if (auto it = reply.find("output"); it != reply.end()) check_item(*it);
  }
  if (reply.is_array())
    for (const auto& element : reply) check_item(element);
  return 0;
}
