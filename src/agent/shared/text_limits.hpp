#pragma once
// Budgets on texts that go to the model, counted in characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vornix::agent {

// Keeps the first and last max/2 characters with a marker saying how many were left out, so the
// model still sees how the text begins and ends. Texts within the budget come back unchanged.
std::string truncate_chars(std::string_view text, std::size_t max);

// The first n non-blank texts of a board reply's "next" array, trimmed and cut to 200 characters.
std::vector<nlohmann::json> board_next_items(const nlohmann::json& items, std::size_t n);

}  // namespace vornix::agent
