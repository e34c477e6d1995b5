#pragma once
// Results carry a value or the error text that the page or the model is shown.
#include <expected>
#include <string>

namespace vornix {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace vornix
