/*
 * Table tests for parse_dotenv. Each case feeds one text and compares the full entry list, in
 * order and with duplicates, against what is expected. The parse helper supplies a fixed lookup
 * holding only OUTSIDE and SHADOWED. That lets substitution from the environment, and its priority
 * over earlier entries, be checked without touching the real process environment. The first table
 * covers accepted syntax; the second shows a bad line being dropped while the line after it still
 * parses.
 */
#include "core/env/dotenv.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

using Entries = std::vector<DotenvEntry>;

Entries parse(std::string_view content) {
  // Stands in for the process environment.
  static const std::map<std::string, std::string, std::less<>> outside{{"OUTSIDE", "out"}, {"SHADOWED", "env wins"}};
  // Any other name gets nullopt, so it falls back to earlier entries of the same text, or to
  // empty.
  return parse_dotenv(content, [](std::string_view name) -> std::optional<std::string> {
    if (auto it = outside.find(name); it != outside.end()) return it->second;
    return std::nullopt;
  });
}

TEST(Dotenv, ParsesValues) {
  struct Case {
    const char* name;
    std::string content;
    Entries entries;
  };
  // In "substitution from earlier entries", B sees A=1, and C sees the later A=3, which gives
  // "33"; both A entries are kept. In "hash without white space", B keeps "#x", while C's blank
  // before '#' makes it a comment and leaves C empty.
  const Case cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"spaces around the equals sign and the value", "  A = 1  \n", {{"A", "1"}}},
      {"empty value", "A=\nB=''\nC=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"export prefix", "export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"key named export", "export=1\n", {{"export", "1"}}},
      {"comment lines and blank lines", "# note\n\n   # indented\nA=1\n\n", {{"A", "1"}}},
      {"trailing comment on unquoted value", "A=1 # one\nB=2\t#two\n", {{"A", "1"}, {"B", "2"}}},
      {"hash without white space is kept", "A=a#b\nB=#x\nC= #only a comment\n", {{"A", "a#b"}, {"B", "#x"}, {"C", ""}}},
      {"single quotes are literal", R"(A='a "b" $OUTSIDE \n # c')", {{"A", R"(a "b" $OUTSIDE \n # c)"}}},
      {"double quote escapes",
       R"(A="l1\nl2\tx \"q\" \\ \$OUTSIDE \' \z")",
       {{"A", "l1\nl2\tx \"q\" \\ $OUTSIDE ' \\z"}}},
      {"comment after quotes", "A='x' # c\nB=\"y\"#c\n", {{"A", "x"}, {"B", "y"}}},
      {"quoted value keeps a hash", "A=\"a # b\"\n", {{"A", "a # b"}}},
      {"multi-line quoted values",
       "A=\"one\ntwo\"\nB='three\nfour'\nC=5\n",
       {{"A", "one\ntwo"}, {"B", "three\nfour"}, {"C", "5"}}},
      {"substitution from the environment", "A=$OUTSIDE/x\nB=\"${OUTSIDE}y\"\n", {{"A", "out/x"}, {"B", "outy"}}},
      {"substitution from earlier entries",
       "A=1\nB=${A}2\nA=3\nC=\"$A$A\"\n",
       {{"A", "1"}, {"B", "12"}, {"A", "3"}, {"C", "33"}}},
      {"the environment wins over earlier entries",
       "SHADOWED=file\nA=$SHADOWED\n",
       {{"SHADOWED", "file"}, {"A", "env wins"}}},
      {"unknown variable is empty", "A=[$MISSING]\n", {{"A", "[]"}}},
      {"a variable name ends at a dot", "A=$OUTSIDE.bak\nB=\"$OUTSIDE.bak\"\n", {{"A", "out.bak"}, {"B", "out.bak"}}},
      {"carriage return escape", "A=\"a\\rb\"\n", {{"A", "a\rb"}}},
      {"lone dollar signs stay", "A=cost $5 and $\n", {{"A", "cost $5 and $"}}},
      {"CRLF line ends", "A=1\r\nB=\"x\"\r\n", {{"A", "1"}, {"B", "x"}}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "A=1\n",
       {{"A", "1"}}},
      {"no newline at the end", "A=1", {{"A", "1"}}},
      {"dotted key", "app.name=v\n", {{"app.name", "v"}}},
      {"UTF-8 value", "A=日本語　テキスト\n", {{"A", "日本語　テキスト"}}},
  };
  // The streamed name identifies the failing case.
  for (const auto& c : cases) EXPECT_EQ(parse(c.content), c.entries) << c.name;
}

TEST(Dotenv, SkipsLinesItCannotParse) {
  struct Case {
    const char* name;
    std::string content;
    Entries entries;
  };
  // For "unterminated double quote before a good line", the value scan runs to the end of the text
  // and fails, then parsing resumes on the B line. In "invalid name in braces", both the unquoted
  // A line and the quoted B line are dropped.
  const Case cases[] = {
      {"no equals sign", "JUST_A_WORD\nA=1\n", {{"A", "1"}}},
      {"key starting with a digit", "1A=x\nA=1\n", {{"A", "1"}}},
      {"key with a dash", "MY-KEY=x\nA=1\n", {{"A", "1"}}},
      {"missing key", "=x\nA=1\n", {{"A", "1"}}},
      {"text after closing quote", "A='x' y\nB=\"x\"y\nC=1\n", {{"C", "1"}}},
      {"unterminated single quote only loses its own line", "A='x\nB=2\n", {{"B", "2"}}},
      {"unterminated double quote at end of file", "B=2\nA=\"x\n", {{"B", "2"}}},
      {"unterminated double quote before a good line", "A=\"x\nB=2\n", {{"B", "2"}}},
      {"unterminated braces", "A=${OUTSIDE\nB=2\n", {{"B", "2"}}},
      {"invalid name in braces", "A=${OUT SIDE}\nB=\"${}\"\nC=3\n", {{"C", "3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.content), c.entries) << c.name;
}

}  // namespace
}  // namespace velmora
