/*
 * Checks the document helpers: path checks with their components and errors, the summary read from
 * front matter or the first heading, YAML scalar quote stripping, the fixed welcome sample,
 * Markdown fence stripping, history paths, ids and log lines, and the UTF-8 checker. Most tests
 * are tables of inputs and expected results walked in a loop, with the case name or input streamed
 * into each failure message. Accepted and rejected paths are tested separately so a rejection
 * always reports the message of the first rule broken.
 */
#include "domain/document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::document {
namespace {

using Components = std::vector<std::string>;

// Accepted paths come back split at "/", with empty and inner "." components dropped and a
// trailing separator ignored.
TEST(DocumentPath, AcceptedPathsAndTheirComponents) {
  struct Case {
    const char* path;
    Components components;
  };
  const Case cases[] = {
      {"documents/notes.md", {"documents", "notes.md"}},
      {"documents/a/b.md", {"documents", "a", "b.md"}},
      // Repeated separators and inner "." components are ignored.
      {"documents//./x.md", {"documents", "x.md"}},
      {"documents/x.md/", {"documents", "x.md"}},
      {"documents/日本語.md", {"documents", "日本語.md"}},
      {"documents/..md", {"documents", "..md"}},
      {"documents/a.b.md", {"documents", "a.b.md"}},
  };
  for (const auto& c : cases) {
    auto components = document_path_components(c.path);
    ASSERT_TRUE(components.has_value()) << c.path << ": " << components.error();
    EXPECT_EQ(*components, c.components) << c.path;
  }
}

// Rules are checked in the order blank, absolute, "." or ".." components, the documents/ prefix,
// then the .md ending; each case expects the first one it breaks.
TEST(DocumentPath, RejectedPathsNameTheFirstRuleBroken) {
  struct Case {
    const char* path;
    const char* error;
  };
  // The blank rule applies to white space of any kind, including U+3000 and line feeds, but the
  // later rules see the untrimmed path.
  const char* kRequired = "document path is required";
  const char* kAbsolute = "absolute document paths are not allowed";
  const char* kSimple = "document path must be a simple relative path";
  const char* kUnder = "document path must be under documents/";
  const char* kMd = "document path must end with .md";
  const Case cases[] = {
      {"", kRequired},
      {" \u3000\n", kRequired},
      {"/tmp/a.md", kAbsolute},
      {"/documents/a.md", kAbsolute},
      {"../documents/a.md", kSimple},
      {"./documents/a.md", kSimple},
      {"documents/../documents/a.md", kSimple},
      {"documents/a/../../b.md", kSimple},
      {"documents/..", kSimple},
      {"notes/a.md", kUnder},
      {"Documents/a.md", kUnder},
      {" documents/a.md", kUnder},  // not trimmed beyond the blank test
      {"documents.md", kUnder},
      {"a.md", kUnder},
      {"documents/a.txt", kMd},
      {"documents/a.MD", kMd},
      {"documents/a.md.bak", kMd},
      {"documents/.md", kMd},
      {"documents/a.", kMd},
      {"documents/a", kMd},
      {"documents", kMd},
      {"documents/", kMd},
  };
  for (const auto& c : cases) {
    auto components = document_path_components(c.path);
    ASSERT_FALSE(components.has_value()) << c.path;
    EXPECT_EQ(components.error(), c.error) << c.path;
  }
}

// The title falls back from the front matter title, to the first "# " heading, to the id; layout
// and status default to "SimpleArticleLayout" and "draft". Front matter starts only when the first
// line is exactly "---" after dropping a carriage return, keys must be lower-case with the colon
// right after them, and a later key line overrides an earlier one.
TEST(DocumentSummaryText, TitleLayoutAndStatusFromFrontMatterHeadingOrName) {
  struct Case {
    const char* name;
    const char* markdown;
    std::optional<std::string_view> stem;
    SummaryText expected;
  };
  const Case cases[] = {
      {"front matter wins", "---\ntitle: \"Plan\"\nlayout: Wide\nstatus: final\n---\n# Heading\n", "notes",
       {"notes", "Plan", "Wide", "final"}},
      {"single quotes", "---\ntitle: 'Plan'\n---\n", "n", {"n", "Plan", "SimpleArticleLayout", "draft"}},
      {"carriage returns", "---\r\ntitle: Plan\r\n---\r\n", "n", {"n", "Plan", "SimpleArticleLayout", "draft"}},
      {"indented keys are trimmed", "---\n  title: Plan  \n---\n", "n", {"n", "Plan", "SimpleArticleLayout", "draft"}},
      {"later line overrides", "---\ntitle: A\ntitle: B\n---\n", "n", {"n", "B", "SimpleArticleLayout", "draft"}},
      {"empty title falls to heading", "---\ntitle:\n---\n# Heading\n", "n",
       {"n", "Heading", "SimpleArticleLayout", "draft"}},
      {"empty title and no heading falls to id", "---\ntitle:\n---\nbody\n", "n",
       {"n", "n", "SimpleArticleLayout", "draft"}},
      {"trailing space on first fence: no front matter", "--- \ntitle: Plan\n---\n# Heading\n", "n",
       {"n", "Heading", "SimpleArticleLayout", "draft"}},
      {"keys after the closing fence are ignored", "---\n---\ntitle: Late\n# H\n", "n",
       {"n", "H", "SimpleArticleLayout", "draft"}},
      {"unclosed block reads to the end", "---\nstatus: review\n", "n",
       {"n", "n", "SimpleArticleLayout", "review"}},
      {"upper-case key ignored", "---\nTitle: Plan\n---\n", "n", {"n", "n", "SimpleArticleLayout", "draft"}},
      {"space before colon ignored", "---\ntitle : Plan\n---\n", "n", {"n", "n", "SimpleArticleLayout", "draft"}},
      {"no heading, no front matter", "plain text\n", "memo", {"memo", "memo", "SimpleArticleLayout", "draft"}},
      {"## and #Title are not level-one headings", "## Section\n#Title\n", "n",
       {"n", "n", "SimpleArticleLayout", "draft"}},
      {"heading line inside front matter counts", "---\n# In front\n---\n# Body\n", "n",
       {"n", "In front", "SimpleArticleLayout", "draft"}},
      {"first heading only, even when empty", "#  \n# Second\n", "n", {"n", "n", "SimpleArticleLayout", "draft"}},
      {"heading text trimmed", "#   見出し\u3000\n", "n", {"n", "見出し", "SimpleArticleLayout", "draft"}},
      {"name that is not UTF-8", "", std::nullopt, {"document", "document", "SimpleArticleLayout", "draft"}},
  };
  for (const auto& c : cases) {
    SummaryText text = summary_text(c.stem, c.markdown);
    EXPECT_EQ(text.id, c.expected.id) << c.name;
    EXPECT_EQ(text.title, c.expected.title) << c.name;
    EXPECT_EQ(text.layout, c.expected.layout) << c.name;
    EXPECT_EQ(text.status, c.expected.status) << c.name;
  }
}

// Double quotes are removed from both ends, more than one layer of them if present, before single
// quotes, so double quotes inside single quotes survive; white space is trimmed outside and inside
// the quotes.
TEST(CleanYamlScalar, StripsDoubleThenSingleQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"( "'a'" )", "a"},
      {R"('"a"')", R"("a")"},
      {R"("it's")", "it's"},
      {R"(""a"")", "a"},
      {R"(" a ")", "a"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean_yaml_scalar(input), expected) << input;
}

// Fixes the sample by byte size, last line and line count, so any edit to kWelcomeMarkdown must
// update these numbers; lines[12] is its thirteenth line as split_lines counts them.
TEST(WelcomeDocument, IsTheFixedSampleText) {
  EXPECT_EQ(kWelcomeMarkdown.size(), 426u);
  EXPECT_TRUE(kWelcomeMarkdown.ends_with("管理する\n"));
  SummaryText text = summary_text("welcome", kWelcomeMarkdown);
  EXPECT_EQ(text.title, "ドキュメント編集メモ");
  EXPECT_EQ(text.layout, "SimpleArticleLayout");
  EXPECT_EQ(text.status, "draft");
  auto lines = split_lines(kWelcomeMarkdown);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[12], "- Markdown本文は `documents/*.md` に保存する");
}

// Removes one opening fence line through its line feed and a closing ``` line, then trims. Without
// a closing fence the rest is kept; without any line feed nothing is left; text after a closing
// fence on the same line keeps that fence in the result.
TEST(StripMarkdownFence, RemovesOneSurroundingFence) {
  const std::pair<const char*, const char*> cases[] = {
      {"  plain  ", "plain"},
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```\r\n{}\r\n```\r\n", "{}"},
      {"```json\n{}", "{}"},           // no closing fence
      {"```json", ""},                 // no line feed at all
      {"```\n```json\nx\n```\n```", "```json\nx\n```"},  // one layer per call
      {"``not a fence``", "``not a fence``"},
      {"```\na\n``` \n", "a"},
      {"```\na\n```b", "a\n```b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_markdown_fence(input), expected) << input;
}

// Only the leading "documents/" is removed; a blank remainder, another first directory or
// "documents" alone all give the same error.
TEST(HistoryPath, DropsTheDocumentsPrefix) {
  EXPECT_EQ(document_history_relative_path("documents/notes.md").value(), "notes.md");
  EXPECT_EQ(document_history_relative_path("documents/a/b.md").value(), "a/b.md");
  for (const char* bad : {"documents/", "documents/  ", "notes/a.md", "documents"}) {
    EXPECT_EQ(document_history_relative_path(bad).error(), "document path must be under documents/") << bad;
  }
}

// 4 to 64 ASCII letters, digits, '-' and '_': the 3- and 65-character strings fail, as do
// full-width letters and any other punctuation or line feed.
TEST(HistoryId, FourToSixtyFourLettersDigitsDashesAndUnderscores) {
  for (const char* good : {"abcd", "kxqvsnwp", "A-b_9", "0123456789012345678901234567890123456789012345678901234567890123"}) {
    EXPECT_TRUE(is_valid_history_id(good)) << good;
  }
  for (const char* bad : {"", "abc", "abc def", "abc;rm", "abcd/", "@", "../x", "kxqv\n",
                          "01234567890123456789012345678901234567890123456789012345678901234", "ｋｘｑｖ"}) {
    EXPECT_FALSE(is_valid_history_id(bad)) << bad;
  }
}

// Each line is split at its first tab into id and description, both trimmed, a carriage return
// included; lines without a tab, with an empty id or an empty description are dropped, later tabs
// stay in the description, and a last line without a line feed still counts.
TEST(HistoryLog, KeepsLinesWithIdAndDescription) {
  const char* output =
      "kxqvsnwp\tsecond\n"
      "wzyxtuvs\t\n"            // the fresh change after a checkpoint
      "no tab here\n"
      "  mnopqrst \t  first\tpart  \r\n"
      "\tno id\n"
      "lmnopqrs\tlast";
  std::vector<HistoryEntry> expected = {{"kxqvsnwp", "second"}, {"mnopqrst", "first\tpart"}, {"lmnopqrs", "last"}};
  EXPECT_EQ(parse_history_log(output), expected);
}

// The result is the byte offset of the lead byte of the first ill-formed sequence: a truncated
// three-byte sequence reports 1, not 2, and an overlong encoding reports 0.
TEST(Utf8, FindsTheFirstIllFormedByte) {
  EXPECT_EQ(first_invalid_utf8("aé日本"), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("ab\xFF"), 2u);
  EXPECT_EQ(first_invalid_utf8("a\xE6\x97"), 1u);  // truncated
  EXPECT_EQ(first_invalid_utf8("\xC0\xAF"), 0u);   // overlong
}

}  // namespace
}  // namespace velmora::document
