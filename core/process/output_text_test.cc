/*
 * Tests lossy_utf8 on valid text and on each kind of ill-formed input, counting the replacement
 * characters each produces, and tests trimmed_output on Unicode white space.
 */
#include "core/process/output_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(OutputText, LossyUtf8ReplacesEachBrokenSequenceOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // A sequence that starts validly and is cut short gives one U+FFFD; bytes that can never be
  // valid at their place give one each.
  const Case cases[] = {
      {"valid text is unchanged", "abc 日本語 😀", "abc 日本語 😀"},
      {"stray continuation byte", "a\x80z", "a\uFFFDz"},
      {"truncated three-byte sequence is one replacement", "a\xE3\x81z", "a\uFFFDz"},
      {"truncated at the end", "a\xE3\x81", "a\uFFFD"},
      {"overlong form is rejected byte by byte", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate is rejected", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF is rejected", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xFF", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.name;
}

TEST(OutputText, TrimmedOutputRemovesUnicodeWhiteSpace) {
  // U+3000 is not ASCII white space, so this checks that trimming is Unicode-aware.
  EXPECT_EQ(trimmed_output("\u3000 boom\n\t"), "boom");
  EXPECT_EQ(trimmed_output(" \n"), "");
}

}  // namespace
}  // namespace velmora
