#include "core/process/output_text.h"

#include "domain/text.h"

namespace velmora {

namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 with `prefix` set to
// the number of bytes that began a valid sequence before it broke off.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, std::size_t& prefix) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  prefix = 0;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // no overlong forms
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  prefix = 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    ++prefix;
  }
  return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 0;
    std::size_t length = valid_sequence_length(bytes, pos, prefix);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += prefix > 0 ? prefix : 1;
    }
  }
  return out;
}

std::string trimmed_output(std::string_view bytes) { return std::string(text::trim(lossy_utf8(bytes))); }

}  // namespace velmora
