/*
 * Implements the tolerant UTF-8 rules. decode_at is the single decoder. The trimming, counting,
 * cutting and validity functions walk a string by calling it and advancing by its length, so an
 * invalid byte always advances exactly one byte and is never treated as white space. append_utf8
 * is the matching encoder and turns surrogates and out-of-range values into U+FFFD.
 */
#include "domain/text.h"

namespace velmora::text {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedCodePoint decode_at(std::string_view s, std::size_t pos) {
  // An invalid result advances one byte only, so the next byte is decoded afresh even if it was
  // meant as a continuation.
  const DecodedCodePoint invalid{kReplacementCharacter, 1, false};
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest value each length may encode, so that overlong forms are rejected.
  char32_t minimum = 0;
  // The lead byte's high bits give the sequence length, and its low bits start the value. For
  // example, lead 0xC3 means two bytes with value 0x03. With the continuation byte 0xA9, this
  // becomes (0x03 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
    minimum = 0x10000;
  } else {
    // This branch takes stray continuation bytes (0x80–0xBF) and the leads 0xF8–0xFF.
    return invalid;
  }
  // The subtraction cannot wrap because pos < s.size() is a precondition. A sequence cut off by
  // the end of the string is rejected here.
  if (s.size() - pos < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(s[pos + i]);
    if (!is_continuation(byte)) return invalid;
    cp = (cp << 6) | (byte & 0x3F);
  }
  // A value below the length's minimum has a shorter encoding and is rejected as overlong.
  // Four-byte leads can reach values above 0x10FFFF, so that limit needs its own check.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const DecodedCodePoint decoded = decode_at(s, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so a surrogate is never encoded.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // cp is at most 0x10FFFF here, so cp >> 18 is at most 4 and fits in the lead byte.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case U'\u0009':
    case U'\u000A':
    case U'\u000B':
    case U'\u000C':
    case U'\u000D':
    case U'\u0020':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      // U+200B is just past this range and is not white space.
      return cp >= U'\u2000' && cp <= U'\u200A';
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const DecodedCodePoint d = decode_at(s, pos);
    // An invalid byte stops trimming, just as visible text does.
    if (!d.valid || !is_white_space(d.code_point)) break;
    pos += d.length;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // Decoding backwards cannot tell an invalid byte from the tail of a sequence
  // without looking ahead again, so walk forwards and remember where the last
  // non-white-space code point ends.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const DecodedCodePoint d = decode_at(s, pos);
    pos += d.length;
    // Worked example: for " \xFF ", the invalid byte sets end to 2 and the trailing space leaves
    // it there, so the result is " \xFF".
    if (!d.valid || !is_white_space(d.code_point)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// One side is enough, because any non-white code point keeps the start-trimmed string non-empty.
bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::size_t code_point_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += decode_at(s, pos).length) ++count;
  return count;
}

std::string_view take_code_points(std::string_view s, std::size_t max_code_points) {
  std::size_t pos = 0;
  // Whole decoded lengths are added, so a cut never splits a valid sequence. The loop stops at the
  // limit or at the end of the string.
  for (std::size_t taken = 0; taken < max_code_points && pos < s.size(); ++taken) pos += decode_at(s, pos).length;
  return s.substr(0, pos);
}

}  // namespace velmora::text
