#pragma once
// Text rules shared by the whole core. Strings are UTF-8; "trim" removes
// characters with the Unicode White_Space property (U+3000, U+0085 and U+00A0
// included) and every length or cut counts code points, never bytes.
//
// Decoding is tolerant: a byte that does not start a well-formed UTF-8
// sequence (stray continuation byte, overlong form, surrogate, value above
// U+10FFFF, truncated sequence) counts as one code point of its own and is
// never white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

// Returns `s` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim(std::string_view s);

// Returns `s` without leading Unicode white space.
[[nodiscard]] std::string_view trim_start(std::string_view s);

// Returns `s` without trailing Unicode white space.
[[nodiscard]] std::string_view trim_end(std::string_view s);

// True when `s` is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view s);

// True when the code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

// Number of code points in `s` (invalid bytes count one each).
[[nodiscard]] std::size_t code_point_count(std::string_view s);

// The first `max_code_points` code points of `s`.
[[nodiscard]] std::string_view take_code_points(std::string_view s, std::size_t max_code_points);

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One decoded code point: `length` bytes of the input starting at the decoded
// position. An invalid byte decodes as U+FFFD with length 1 and `valid` false.
struct DecodedCodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the code point that starts at byte `pos` of `s`; `pos` must be less
// than `s.size()`.
[[nodiscard]] DecodedCodePoint decode_at(std::string_view s, std::size_t pos);

// True when every code point of `s` decodes (decode_at) as valid.
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 encoding of `cp` to `out` (U+FFFD for surrogates and values
// above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace velmora::text
