/*
 * Strict Base64 over the standard alphabet. Decoding looks up each symbol in a 256-entry table
 * built at compile time. It handles each four-symbol block on its own, allows padding only in the
 * last block and rejects non-zero leftover bits. Encoding packs three bytes into 24 bits and emits
 * four 6-bit indexes, padding the final one or two bytes.
 */
#include "core/speech/base64.h"

#include <array>
#include <cstdint>

namespace velmora {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

// Every byte maps to kInvalid except the 64 alphabet characters, which map to their position: 'A'
// to 0, '/' to 63.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(unsigned char symbol, std::size_t offset) {
  return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(unsigned char symbol, std::size_t offset) {
  return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // The length check comes first, so "AAA" and "AAAA\n" fail before any symbol is looked at.
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t block = 0; block < text.size(); block += 4) {
    const bool last_block = block + 4 == text.size();
    // Padding may only fill the last one or two places of the last block.
    std::size_t symbols = 4;
    if (last_block) {
      // '=' in the last place alone gives 3 symbols, i.e. 2 bytes; '=' in the last two places
      // gives 2 symbols, i.e. 1 byte. For "A===" this gives 2 symbols, and the '=' in place 1 is
      // then refused as padding.
      if (text[block + 3] == '=') symbols = text[block + 2] == '=' ? 2 : 3;
    }
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto c = static_cast<unsigned char>(text[block + i]);
      // Padding places add zero bits, so the first symbol always ends up in bits 18 to 23.
      if (i >= symbols) {
        bits <<= 6;
        continue;
      }
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      const std::uint8_t value = kDecode[c];
      if (value == kInvalid) return std::unexpected(invalid_symbol(c, block + i));
      bits = (bits << 6) | value;
    }
    // A non-canonical encoding leaves set bits below the last decoded byte.
    const std::size_t last = block + symbols - 1;
    // With two symbols, bits = s0<<18 | s1<<12, and only bits 16 to 23 form the byte. For "AB==",
    // s1 = 1 gives 0x1000, which is refused at offset 1.
    if (symbols == 2 && (bits & 0xffff) != 0) {
      return std::unexpected(invalid_last_symbol(static_cast<unsigned char>(text[last]), last));
    }
    // With three symbols, s2<<6 puts its low two bits into bits 6 and 7, below the second byte.
    // For "AAB=", B sets 0x40.
    if (symbols == 3 && (bits & 0xff) != 0) {
      return std::unexpected(invalid_last_symbol(static_cast<unsigned char>(text[last]), last));
    }
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (symbols >= 3) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (symbols == 4) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Four symbols per started group of three bytes: 5 bytes give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                               static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(kAlphabet[(bits >> 6) & 63]);
    out.push_back(kAlphabet[bits & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t bits = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) bits |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and "=".
    // For example, "\xfb\xff" becomes "+/8=".
    out.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace velmora
