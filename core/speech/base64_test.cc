/*
 * Tests of strict Base64. Decoding canonical texts must give the bytes, and encoding them must
 * give the same text back. Every non-canonical form must fail with its exact message, and encode
 * and decode must round-trip every length up to 300.
 */
#include "core/speech/base64.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Base64Test, DecodesCanonicalStandardBase64) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"AA==", std::string(1, '\0')},
      {"AAE=", std::string("\0\1", 2)},
      {"AAEC", std::string("\0\1\2", 3)},
      {"+/8=", "\xfb\xff"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"5piO5pel", "明日"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded.has_value()) << "case " << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << "case " << c.text;
    // Matching the text exactly shows that encoding produces the one form that decoding accepts.
    EXPECT_EQ(encode_base64(c.bytes), c.text) << "case " << c.text;
  }
}

TEST(Base64Test, RefusesEverythingButTheOneCanonicalForm) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view error;
  };
  // "AA AA===" has a valid length of 8 and fails at the space, offset 2. "AA==AAAA" puts padding
  // in a block that is not the last, where all four places must be symbols.
  const Case cases[] = {
      {"missing padding", "AAA", "Invalid input length."},
      {"one symbol", "A", "Invalid input length."},
      {"url-safe alphabet", "-_8=", "Invalid symbol 45, offset 0."},
      {"space inside", "AA AA===", "Invalid symbol 32, offset 2."},
      {"line break at end", "AAAA\n", "Invalid input length."},
      {"padding in the middle", "AA==AAAA", "Invalid padding"},
      {"padding before a symbol", "AA=A", "Invalid padding"},
      {"three padding characters", "A===", "Invalid padding"},
      {"only padding", "====", "Invalid padding"},
      {"set bits after one byte", "AB==", "Invalid last symbol 66, offset 1."},
      {"set bits after two bytes", "AAB=", "Invalid last symbol 66, offset 2."},
      {"bad symbol in a later block", "AAAAAAAAA!AA", "Invalid symbol 33, offset 9."},
      {"byte above ASCII", "AA\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded.has_value()) << "case " << c.name;
    EXPECT_EQ(decoded.error(), c.error) << "case " << c.name;
  }
}

TEST(Base64Test, RoundTripsEveryLengthAndByteValue) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    // Since 37 and 256 share no factor, i * 37 visits every byte value within the first 256 steps.
    // Lengths 1 to 300 cover all three remainders modulo 3.
    bytes.push_back(static_cast<char>(i * 37));
    auto decoded = decode_base64(encode_base64(bytes));
    ASSERT_TRUE(decoded.has_value()) << "length " << bytes.size();
    ASSERT_EQ(*decoded, bytes) << "length " << bytes.size();
  }
}

}  // namespace
}  // namespace velmora
