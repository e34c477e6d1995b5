/*
 * Packs entry texts back to back in fixed-size blocks and builds a SheetText from them on request.
 * append copies bytes and advances length_, end_entry records length_ as the entry's end, and at
 * reads from the previous entry's end up to its own. Bytes appended without an end_entry therefore
 * become the start of the next entry.
 */
#include "links/sheets/shared_strings.hpp"

#include <algorithm>
#include <cstring>

namespace vornix::links {

namespace {

}  // namespace

bool SharedStrings::append(std::string_view text) {
  if (budget_->over()) return false;
  while (!text.empty()) {
    const std::size_t at = static_cast<std::size_t>(length_ % kBlock);
    // A text may straddle blocks: with length_ at 1048570, ten bytes put six in the current block,
    // then four in a new one.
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
  std::uint64_t from = index == 0 ? 0 : end(index - 1);
  const std::uint64_t to = end(index);
  if (from == to) return true;
  // Entry 5000 uses block 1, slot 904; blocks before it stay null until needed.
  if (made_.size() <= index / kMadePerBlock) made_.resize(index / kMadePerBlock + 1);
  auto& block = made_[index / kMadePerBlock];
  if (!block) {
    if (!budget_->charge(kMadePerBlock * sizeof(SheetText))) return false;
    block = std::make_unique<SheetText[]>(kMadePerBlock);
  }
  SheetText& slot = block[index % kMadePerBlock];
  // Empty entries returned earlier, so size 0 here means no text has been kept yet.
  if (slot.size() > 0) {
    out = slot;
    return true;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(to - from));
  while (from < to) {
    const std::size_t at = static_cast<std::size_t>(from % kBlock);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kBlock - at));
    text.append(blocks_[static_cast<std::size_t>(from / kBlock)].get() + at, take);
    from += take;
  }
  SheetText made = finish_ ? SheetText(finish_(text)) : SheetText(std::move(text));
  // Charged before it is stored, so a refusal leaves both slot and out empty.
  if (!budget_->charge(made.held_bytes())) return false;
  slot = std::move(made);
  out = slot;
  return true;
}

}  // namespace vornix::links
