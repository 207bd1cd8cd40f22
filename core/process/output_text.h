#pragma once
// Turning a child's output bytes into message text.

#include <string>
#include <string_view>

namespace velmora {

// `bytes` as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD
// (the same replacement most decoders make).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// lossy_utf8(bytes) without leading and trailing Unicode white space.
[[nodiscard]] std::string trimmed_output(std::string_view bytes);

}  // namespace velmora
