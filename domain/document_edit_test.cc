/*
 * Exercises the model-assisted edit pipeline: patch text, ordered first-occurrence replacements,
 * the counts report, turning a model answer into a patch or an error, and the exact prompt and
 * response-format texts. The helpers patch_of and replacements build expected patches by hand and
 * answer JSON in the shape the parser reads, so expectations do not come from the code under test.
 * Every answer case shares one selection; its leading spaces and final line feed are trimmed
 * before use, so each expected patch starts from three lines.
 */
#include "domain/document_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::document {
namespace {

using nlohmann::json;

// Builds the expected patch: the three header lines, each minus line prefixed with "-", one line
// feed, each plus line prefixed with "+", then the end marker. An empty plus list leaves an empty
// line before the end marker, as patch_of({"a"}, {}) gives "...@@\n-a\n\n*** End Manuscript
// Patch".
std::string patch_of(std::initializer_list<const char*> minus, std::initializer_list<const char*> plus) {
  std::string patch = "*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n";
  std::string minus_block, plus_block;
  // The separator goes before every line but the first, so neither block ends with a line feed of
  // its own.
  for (const char* line : minus) minus_block.append(minus_block.empty() ? "" : "\n").append("-").append(line);
  for (const char* line : plus) plus_block.append(plus_block.empty() ? "" : "\n").append("+").append(line);
  return patch + minus_block + "\n" + plus_block + "\n*** End Manuscript Patch";
}

// Serializes the pairs as compact {"replacements":[{"old":..,"new":..}]}; answer cases then wrap
// this text in fences or prose.
std::string replacements(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  json list = json::array();
  for (const auto& [old_text, new_text] : pairs) list.push_back({{"old", old_text}, {"new", new_text}});
  return json{{"replacements", list}}.dump();
}

TEST(ManuscriptPatch, TwoLinesEditedToTwoLines) {
  EXPECT_EQ(manuscript_patch("a\nb", "a\nc"),
            "*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n-a\n-b\n+a\n+c\n*** End Manuscript Patch");
  // Carriage returns before line feeds and a final line feed start no line.
  EXPECT_EQ(manuscript_patch("a\r\nb\n", "c\n"), patch_of({"a", "b"}, {"c"}));
  // An edited text without lines leaves an empty line for the "+" block.
  EXPECT_EQ(manuscript_patch("a", ""), patch_of({"a"}, {}));
  // A blank middle line of the edited text stays as an empty "+" line; only a final line feed is
  // dropped.
  EXPECT_EQ(manuscript_patch("a", "x\n\ny"), patch_of({"a"}, {"x", "", "y"}));
}

TEST(ApplyReplacements, InOrderFirstOccurrenceOnly) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<TextReplacement> replacements;
    const char* result;
    std::size_t applied;
    std::size_t missed;
  };
  const Case cases[] = {
      {"first occurrence only", "a a a", {{"a", "b"}}, "b a a", 1, 0},
      {"later replacement sees the earlier one's result", "見出し", {{"見出し", "表題"}, {"表題", "題名"}}, "題名", 2, 0},
      {"line feeds trimmed from old", "# 見出し\n本文", {{"\n見出し\n", "表題"}}, "# 表題\n本文", 1, 0},
      {"only line feeds are trimmed", "a b", {{" b", "c"}}, "ac", 1, 0},
      {"spaces are not trimmed from old", "a b", {{"b ", "c"}}, "a b", 0, 1},
      {"blank old skipped", "a", {{" \n\u3000", "x"}, {"", "y"}}, "a", 0, 0},
      {"old equal to new skipped", "a", {{"a", "a"}}, "a", 0, 0},
      {"line feeds trimmed before comparing with new", "a", {{"\na\n", "a"}}, "a", 0, 0},
      {"missing counts as missed", "a", {{"z", "y"}, {"a", "b"}}, "b", 1, 1},
      {"new inserted verbatim", "a", {{"a", "\n x \n"}}, "\n x \n", 1, 0},
      {"deletion", "keep drop", {{" drop", ""}}, "keep", 1, 0},
  };
  for (const auto& c : cases) {
    auto outcome = apply_replacements(c.text, c.replacements);
    EXPECT_EQ(outcome.text, c.result) << c.name;
    // count always equals the number of replacements given, skipped ones included, while skipped
    // ones add to neither applied nor missed.
    EXPECT_EQ(outcome.count, c.replacements.size()) << c.name;
    EXPECT_EQ(outcome.applied, c.applied) << c.name;
    EXPECT_EQ(outcome.missed, c.missed) << c.name;
  }
}

TEST(ReplacementReport, NamesEveryCount) {
  ReplacementOutcome outcome{"", 3, 1, 2};
  EXPECT_EQ(replacement_report(outcome), "document_edit_operations: replacements=3, applied=1, missed=2, changed=true");
  EXPECT_EQ(replacement_report({"", 0, 0, 0}),
            "document_edit_operations: replacements=0, applied=0, missed=0, changed=false");
}

TEST(EditFromAnswer, PatchOrFailureForEachKindOfAnswer) {
  const std::string selection = "  # 見出し\n本文です。\n本文です。\n";  // trimmed before use
  struct Case {
    const char* name;
    std::string answer;
    std::string patch;  // or
    std::string error;
  };
  const Case cases[] = {
      {"bare JSON", replacements({{"本文です。", "本文でございます。"}}),
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"# 見出し", "本文でございます。", "本文です。"}), ""},
      {"fenced JSON", "```json\n" + replacements({{"見出し", "表題"}}) + "\n```",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"# 表題", "本文です。", "本文です。"}), ""},
      {"fence inside a fence", "```\n```json\n" + replacements({{"見出し", "表題"}}) + "\n```\n```",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"# 表題", "本文です。", "本文です。"}), ""},
      {"prose around the object", "はい。" + replacements({{"見出し", "表題"}}) + " 以上です。",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"# 表題", "本文です。", "本文です。"}), ""},
      {"unknown keys ignored", R"({"note":"x","replacements":[{"old":"見出し","new":"表題","why":1}]})",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"# 表題", "本文です。", "本文です。"}), ""},
      {"plain text answer becomes the whole selection", "本文を書き換えました",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"本文を書き換えました"}), ""},
      // Only a text answer shows the second fence strip: a JSON one is found
      // by the "{ … }" second chance either way.
      {"text inside a fence inside a fence", "```\n```markdown\n本文を書き換えました\n```\n```",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {"本文を書き換えました"}), ""},
      {"JSON of another shape is taken as text", R"({"edits":[]})",
       patch_of({"# 見出し", "本文です。", "本文です。"}, {R"({"edits":[]})"}), ""},
      {"all replacements missing", replacements({{"無い", "x"}, {"も無い", "y"}}), "", std::string(kNotAppliedError)},
      {"empty replacement list", R"({"replacements":[]})", "", std::string(kNotAppliedError)},
      {"blank answer", " \n ", "", std::string(kNotAppliedError)},
      {"empty fence", "```json\n```", "", std::string(kNotAppliedError)},
      {"text equal to the selection", "# 見出し\n本文です。\n本文です。", "", std::string(kNoChangeError)},
      {"replacement that only changes outer white space", replacements({{"本文です。\n本文です。", "本文です。\n本文です。\n\n"}}),
       "", std::string(kNoChangeError)},
  };
  for (const auto& c : cases) {
    auto result = edit_from_answer(selection, c.answer);
    // An empty expected error marks a success case; each case expects either a patch or one of the
    // two error messages.
    if (c.error.empty()) {
      // ASSERT ends the whole test at the first failing case, so later cases go unchecked until it
      // passes; the message shows the error or the patch that came back.
      ASSERT_TRUE(result.patch.has_value()) << c.name << ": " << result.patch.error();
      EXPECT_EQ(*result.patch, c.patch) << c.name;
    } else {
      ASSERT_FALSE(result.patch.has_value()) << c.name << ": " << *result.patch;
      EXPECT_EQ(result.patch.error(), c.error) << c.name;
    }
  }
}

// Counts come back even when the patch fails because both replacements were missed, and are absent
// for a plain text answer such as "b".
TEST(EditFromAnswer, ReportsCountsOnlyForReplacementLists) {
  auto missing = edit_from_answer("a", replacements({{"x", "y"}, {"z", "w"}}));
  ASSERT_TRUE(missing.replacements.has_value());
  EXPECT_EQ(missing.replacements->missed, 2u);
  EXPECT_EQ(replacement_report(*missing.replacements),
            "document_edit_operations: replacements=2, applied=0, missed=2, changed=false");
  EXPECT_FALSE(edit_from_answer("a", "b").replacements.has_value());
}

// The trimmed instruction and selection each follow their label line; the selection is followed by
// one line feed and a blank line before the closing "JSON:".
TEST(EditPrompt, ThirteenPiecesWithTheTrimmedTexts) {
  std::string prompt = document_edit_prompt("# 見出し\n本文", "丁寧に");
  EXPECT_EQ(prompt,
            "あなたはMarkdown文書を編集するアシスタントです。出力はJSONだけにしてください。\n"
            "編集指示を満たすために必要な置換操作を、文書内に実在する正確なold文字列と、置換後のnew文字列として返してください。\n"
            "oldは文書Markdownからそのまま抜き出してください。newには編集後の文字列を書いてください。\n"
            "文書全体を返さないでください。説明、コードフェンス、前置き、差分記号は出力しないでください。\n"
            "形式: {\"replacements\":[{\"old\":\"文書内の正確な文字列\",\"new\":\"置換後の文字列\"}]}\n"
            "\n"
            "編集指示:\n"
            "丁寧に\n"
            "\n"
            "文書Markdown:\n"
            "# 見出し\n本文\n"
            "\n"
            "JSON:");
}

// nlohmann::json stores object keys sorted, so dump() lists them alphabetically whatever order the
// format was built in; "new" precedes "old" in properties while "required" keeps ["old","new"].
TEST(EditResponseFormat, StrictSchemaWithSortedKeys) {
  EXPECT_EQ(document_edit_response_format().dump(),
            R"({"json_schema":{"name":"document_edit_replacements","schema":{"additionalProperties":false,)"
            R"("properties":{"replacements":{"items":{"additionalProperties":false,"properties":{"new":{"type":"string"},)"
            R"("old":{"type":"string"}},"required":["old","new"],"type":"object"},"type":"array"}},)"
            R"("required":["replacements"],"type":"object"},"strict":true},"type":"json_schema"})");
}

}  // namespace
}  // namespace velmora::document
