#pragma once
// Text rules shared by the whole core. Strings are UTF-8; "trim" removes
// characters with the Unicode White_Space property (U+3000, U+0085 and U+00A0
// included) and every length or cut counts code points, never bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

// Returns `s` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim(std::string_view s);

// Returns `s` without leading Unicode white space.
[[nodiscard]] std::string_view trim_start(std::string_view s);

// True when `s` is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view s);

// True when the code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

// Number of code points in `s` (invalid bytes count one each).
[[nodiscard]] std::size_t code_point_count(std::string_view s);

// The first `max_code_points` code points of `s`.
[[nodiscard]] std::string_view take_code_points(std::string_view s, std::size_t max_code_points);

}  // namespace velmora::text
