#pragma once
// A quick pass over one stream chunk's JSON text: checks that it is one valid JSON value (the same
// texts the full parser accepts) and notes where the few members the reader uses lie, so that only
// those are built as values. Most of a relay chunk is envelope the reader never looks at.
#include <optional>
#include <string_view>

namespace vornix::agent {

struct ChunkOutline {
  bool object = false;     // the value is an object
  bool needs_full = false; // it has members ("vornix", "error", escaped names) that the slow path reads
  std::string_view usage;  // raw value texts; empty when absent
  bool choices_nonempty = false;
  bool first_choice_object = false;
  std::string_view finish_reason;
  // The first choice's "delta" when it is an object: the raw texts of the members read.
  bool delta_object = false;
  std::string_view content, reasoning, reasoning_details, tool_calls;
};

// The value of a JSON string's raw text (quotes included) that outline_chunk accepted.
std::string decode_json_string(std::string_view raw);

// Nothing when the text is not exactly one JSON value (or nests deeper than kMaxJsonDepth).
std::optional<ChunkOutline> outline_chunk(std::string_view text);

}  // namespace vornix::agent
