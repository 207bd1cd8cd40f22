#pragma once
// Base64 in the standard alphabet (A-Z a-z 0-9 + /) with "=" padding, as the
// page sends audio chunks and the fixture run writes them.

#include <expected>
#include <string>
#include <string_view>

namespace velmora {

// Decodes strict standard Base64: the length is a multiple of four, padding is
// present and only at the end, no white space, and the unused low bits of the
// last symbol are zero, so every byte string has exactly one accepted text.
// Fails with the cause, e.g. "Invalid symbol 32, offset 3." or "Invalid input
// length.".
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

// Encodes with the standard alphabet and padding.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace velmora
