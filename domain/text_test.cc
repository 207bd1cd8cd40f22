/*
 * Table tests for the text rules. They check trimming, blank detection, code-point counting and
 * cutting, and UTF-8 encoding checked against the decoder. Each row's name is streamed with its
 * failures. The invalid-byte rows fix the tolerant decoding: each bad byte counts as one code
 * point and is never white space.
 */
#include "domain/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {
namespace {

TEST(TextTest, TrimRemovesEveryWhiteSpaceCodePoint) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string trimmed;
    std::string trimmed_start;
  };
  // The trimmed_start column shows that trailing white space survives trim_start. is_blank is
  // expected to be true exactly when the fully trimmed text is empty.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"ascii spaces and controls", " \t\n\v\f\rabc \r\n", "abc", "abc \r\n"},
      {"ideographic space", "\u3000タスク\u3000", "タスク", "タスク\u3000"},
      {"next line and no-break space", "\u0085\u00A0a b\u00A0\u0085", "a b", "a b\u00A0\u0085"},
      {"ogham, en quad to hair space", "\u1680\u2000\u2005\u200Ax\u200A", "x", "x\u200A"},
      {"line and paragraph separators", "\u2028\u2029x\u202F\u205F", "x", "x\u202F\u205F"},
      {"inner white space kept", " a\u3000b ", "a\u3000b", "a\u3000b "},
      {"only white space", " \u3000\u00A0\u0085 ", "", ""},
      // Look-alikes without the White_Space property stay.
      {"zero width space and BOM are not white space", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"invalid byte is not white space", "\x80 x \xE3\x80", "\x80 x \xE3\x80", "\x80 x \xE3\x80"},
      {"invalid byte before trailing space", " \xFF ", "\xFF", "\xFF "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.input), c.trimmed) << c.name;
    EXPECT_EQ(trim_start(c.input), c.trimmed_start) << c.name;
    EXPECT_EQ(is_blank(c.input), c.trimmed.empty()) << c.name;
  }
}

TEST(TextTest, CountAndTakeUseCodePoints) {
  struct Case {
    std::string_view name;
    std::string input;
    std::size_t count;
    std::size_t take;
    std::string taken;
  };
  // When a multi-byte sequence fails, only its lead is consumed as one invalid code point, and the
  // following bytes are decoded again on their own. This is why "truncated three-byte sequence"
  // counts 3 and "above U+10FFFF" counts 4.
  const Case cases[] = {
      {"ascii", "abcdef", 6, 3, "abc"},
      {"take more than present", "ab", 2, 5, "ab"},
      {"take zero", "abc", 3, 0, ""},
      {"two-byte", "éüß", 3, 2, "éü"},
      {"three-byte", "請求書を作る", 6, 3, "請求書"},
      {"four-byte", "😀😁😂", 3, 1, "😀"},
      {"mixed widths", "a請😀é", 4, 3, "a請😀"},
      // Each invalid byte is one code point; a cut never splits a valid sequence.
      {"stray continuation bytes", "\x80\x81請", 3, 2, "\x80\x81"},
      {"truncated three-byte sequence", "\xE8\xAB\x61", 3, 1, "\xE8"},
      {"overlong slash", "\xC0\xAF", 2, 1, "\xC0"},
      {"encoded surrogate", "\xED\xA0\x80", 3, 1, "\xED"},
      {"last encoded surrogate", "\xED\xBF\xBF", 3, 1, "\xED"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4, 2, "\xF4\x90"},
      {"invalid then valid", "\xFF請求", 3, 2, "\xFF請"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_point_count(c.input), c.count) << c.name;
    EXPECT_EQ(take_code_points(c.input, c.take), c.taken) << c.name;
  }
}

TEST(TextTest, AppendUtf8RoundTripsThroughDecode) {
  // The values sit on encoding boundaries: the largest one-byte and two-byte values and the first
  // three-byte value, U+FFFD itself, the first four-byte value, and U+10FFFF.
  const char32_t code_points[] = {U'\u0000', U'A',      U'\u0085',     U'\u07FF',     U'\u0800',
                                  U'\u3000', U'\uFFFD', U'\U00010000', U'\U0001F600', U'\U0010FFFF'};
  for (const char32_t cp : code_points) {
    std::string encoded;
    append_utf8(encoded, cp);
    const DecodedCodePoint d = decode_at(encoded, 0);
    EXPECT_TRUE(d.valid) << static_cast<unsigned>(cp);
    EXPECT_EQ(d.code_point, cp) << static_cast<unsigned>(cp);
    // Matching the full size proves that the encoder wrote no extra bytes after the one sequence.
    EXPECT_EQ(d.length, encoded.size()) << static_cast<unsigned>(cp);
  }
  std::string surrogate;
  // The surrogate is encoded as U+FFFD, so the encoder never produces bytes that decode_at would
  // reject.
  append_utf8(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\uFFFD");
}

}  // namespace
}  // namespace velmora::text
