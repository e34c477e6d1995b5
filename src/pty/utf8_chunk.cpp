#include "pty/utf8_chunk.hpp"

#include <cstdint>

namespace vornix::pty {

namespace {

enum class StepKind { ok, invalid, cut };

struct Step {
  std::size_t length;
  StepKind kind;
};

// One character (or one maximal ill-formed subpart) at `pos`.
Step step_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {1, StepKind::ok};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, StepKind::invalid};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) return {i, StepKind::cut};
    const std::uint8_t b = byte(pos + i);
    const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {i, StepKind::invalid};
  }
  return {need + 1, StepKind::ok};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    Step step = step_at(s, pos);
    if (step.kind == StepKind::ok)
      out.append(s.substr(pos, step.length));
    else
      out.append(kReplacement);
    pos += step.length;
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    Step step = step_at(bytes, pos);
    if (step.kind != StepKind::ok) return false;
    pos += step.length;
  }
  return true;
}

std::string decode_utf8_chunk(std::string& carry, std::string_view bytes) {
  carry.append(bytes);
  std::size_t pos = 0;
  while (pos < carry.size()) {
    Step step = step_at(carry, pos);
    if (step.kind == StepKind::ok) {
      pos += step.length;
      continue;
    }
    if (step.kind == StepKind::cut) {
      std::string text = carry.substr(0, pos);
      carry.erase(0, pos);
      return text;
    }
    std::string text = decode_lossy(carry);
    carry.clear();
    return text;
  }
  std::string text = std::move(carry);
  carry.clear();
  return text;
}

}  // namespace vornix::pty
