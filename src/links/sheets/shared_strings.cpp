#include "links/sheets/shared_strings.hpp"

#include <algorithm>
#include <cstring>

namespace vornix::links {

namespace {

// What a text made for the cells adds beside its own: a node of the table of made texts, and its
// bucket.
constexpr std::uint64_t kMadeBytes = 48 + sizeof(void*);

}  // namespace

bool SharedStrings::append(std::string_view text) {
  if (budget_->over()) return false;
  while (!text.empty()) {
    const std::size_t at = static_cast<std::size_t>(length_ % kBlock);
    if (at == 0 && length_ / kBlock == blocks_.size()) {
      if (!budget_->charge(kBlock)) return false;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    }
    const std::size_t take = std::min(text.size(), kBlock - at);
    std::memcpy(blocks_.back().get() + at, text.data(), take);
    length_ += take;
    text.remove_prefix(take);
  }
  return true;
}

bool SharedStrings::end_entry() {
  if (budget_->over()) return false;
  if (count_ % kEndsPerBlock == 0) {
    if (!budget_->charge(kBlock)) return false;
    ends_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kEndsPerBlock));
  }
  ends_.back()[count_ % kEndsPerBlock] = length_;
  ++count_;
  return true;
}

bool SharedStrings::at(std::size_t index, SheetText& out) {
  out = SheetText();
  if (index >= size()) return !budget_->over();
  const auto key = static_cast<std::uint32_t>(index);
  if (const auto it = made_.find(key); it != made_.end()) {
    out = it->second;
    return true;
  }
  std::uint64_t from = index == 0 ? 0 : end(index - 1);
  const std::uint64_t to = end(index);
  if (from == to) return true;
  std::string text;
  text.reserve(static_cast<std::size_t>(to - from));
  while (from < to) {
    const std::size_t at = static_cast<std::size_t>(from % kBlock);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kBlock - at));
    text.append(blocks_[static_cast<std::size_t>(from / kBlock)].get() + at, take);
    from += take;
  }
  SheetText made = finish_ ? SheetText(finish_(text)) : SheetText(std::move(text));
  if (!budget_->charge(kMadeBytes + made.held_bytes())) return false;
  out = made_.emplace(key, std::move(made)).first->second;
  return true;
}

}  // namespace vornix::links
