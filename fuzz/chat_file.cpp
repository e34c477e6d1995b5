// fuzz-deps: vornix_agent
// Chat files: whatever reads as a conversation is written back to the same messages, and the cap
// keeps a suffix that starts a turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/conversation/chat_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix::agent;
  auto messages = parse_chat_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!messages) return 0;
  auto again = parse_chat_file(chat_file_text(*messages));
  if (!again || *again != *messages) std::abort();

  // Many copies, so that the cap has work to do.
  std::vector<ChatMessage> long_list;
  while (!messages->empty() && long_list.size() <= kChatHistoryCap + 20)
    long_list.insert(long_list.end(), messages->begin(), messages->end());
  auto capped = long_list;
  cap_chat_history(capped);
  if (capped.size() > long_list.size()) std::abort();
  if (!std::equal(capped.rbegin(), capped.rend(), long_list.rbegin())) std::abort();
  if (capped.size() < long_list.size()) {
    const auto& first = capped.front();
    if (!first.is_object() || first.value("role", nlohmann::json()) != "user") std::abort();
  }
  return 0;
}
