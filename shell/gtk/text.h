#pragma once
// String building for messages (the standard library here has no <format>).

#include <string>
#include <string_view>

namespace velmora::shell::gtk {

// Joins the parts; each must convert to std::string_view.
template <typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace velmora::shell::gtk
