#pragma once
// "runtimes.json": which runtime set the archive holds.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::runtimes {

struct Manifest {
  std::string id;  // names the unpacked folder; one plain folder name
  std::string target;
  std::string python;
  std::string uv;
  std::string node;
  bool operator==(const Manifest&) const = default;
};

// Parses the manifest text: an object with the five string members (any order, others ignored)
// or an array of the five strings in member order. The error is the reader's message.
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace vornix::runtimes
