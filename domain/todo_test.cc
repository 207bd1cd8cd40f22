#include "domain/todo.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "domain/text.h"

namespace velmora::todo {
namespace {

using nlohmann::json;

// The four steps, in this order, that every invoice draft must carry; the comparison uses the
// defaulted ==, so each id and each title must match exactly.
const std::vector<TodoExecutionStep> kInvoiceSteps = {
    {"select-template", "テンプレートを選択する"},
    {"enter-data", "データを入力する"},
    {"review-preview", "出力前にプレビューを確認"},
    {"export", "出力する"},
};

json item(std::string title, std::string source_text = "source", json due_hint = nullptr, json score = 50) {
  return {{"title", std::move(title)},
          {"sourceText", std::move(source_text)},
          {"dueHint", std::move(due_hint)},
          {"agentAssistScore", std::move(score)}};
}

std::string answer(const std::vector<json>& items) { return json{{"todos", items}}.dump(); }

// With multi-byte units the byte length is a multiple of the code point count (for example "請" is
// three bytes in UTF-8), which the cut tests rely on to tell code point cuts from byte cuts.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

// Splits on '\n' only and keeps empty pieces, so a text with n line feeds always gives n+1 pieces;
// "a\n" gives {"a", ""}.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(s.substr(start, nl - start));
  }
  // Pushed even when empty, so a trailing line feed would show up as a final empty piece and
  // change the count.
  lines.push_back(s.substr(start));
  return lines;
}

// Keeps the drafts' order, so a whole result compares against one expected vector of titles.
std::vector<std::string> titles(const std::vector<TodoDraft>& drafts) {
  std::vector<std::string> out;
  for (const TodoDraft& d : drafts) out.push_back(d.title);
  return out;
}

// ---- Prompt and response format ----

TEST(TodoPromptTest, HasTwentyTwoPiecesWithTheTranscriptUntouched) {
  // Leading ideographic space and trailing no-break space: piece 19 must equal this text byte for
  // byte, which shows the prompt does not trim the transcript.
  const std::string transcript = " \u3000請求書を作る\u00A0 ";
  const std::string prompt = todo_extraction_prompt(transcript);
  const std::vector<std::string> pieces = split_lines(prompt);
  // Twenty-two pieces means exactly twenty-one line feeds; together with the ends_with check below
  // it pins the prompt's layout.
  ASSERT_EQ(pieces.size(), 22u);
  EXPECT_EQ(pieces[0], "あなたは会話メモから実行すべきTodoだけを抽出するアシスタントです。");
  EXPECT_EQ(pieces[13], R"(Todoがない場合は {"todos":[]} を返してください。)");
  EXPECT_EQ(pieces[14], "");
  EXPECT_EQ(pieces[15], "例:");
  EXPECT_EQ(pieces[17], "");
  EXPECT_EQ(pieces[18], "入力:");
  EXPECT_EQ(pieces[19], transcript);
  EXPECT_EQ(pieces[20], "");
  EXPECT_EQ(pieces[21], "出力:");
  EXPECT_FALSE(prompt.ends_with("\n"));
}

TEST(TodoPromptTest, ExampleAnswerIsOneLineThatTheParserAccepts) {
  const std::vector<std::string> pieces = split_lines(todo_extraction_prompt("x"));
  ASSERT_EQ(pieces.size(), 22u);
  // Piece 16 is the example answer between "例:" and the blank line; parsing it keeps the prompt's
  // example in step with what the parser accepts.
  const auto drafts = parse_todo_drafts(pieces[16]);
  ASSERT_TRUE(drafts.has_value()) << drafts.error();
  ASSERT_EQ(drafts->size(), 2u);
  EXPECT_EQ((*drafts)[0].title, "田中さんへ見積書を送る");
  EXPECT_EQ((*drafts)[0].due_hint, "明日の14時まで");
  EXPECT_EQ((*drafts)[0].agent_assist_score, 90);
  EXPECT_EQ((*drafts)[1].title, "佐藤さんへお礼の電話をする");
  EXPECT_EQ((*drafts)[1].due_hint, std::nullopt);
}

TEST(TodoPromptTest, ResponseFormatIsTheStrictSchemaWithSortedKeys) {
  // The result is a plain nlohmann::json, whose objects keep their keys sorted, so the expected
  // text lists keys alphabetically; the "required" array keeps its declared order because arrays
  // are never sorted.
  const std::string expected =
      R"({"json_schema":{"name":"todo_draft_list","schema":{"additionalProperties":false,"properties":{"todos":{)"
      R"("items":{"additionalProperties":false,"properties":{"agentAssistScore":{"maximum":100,"minimum":0,)"
      R"("type":"integer"},"dueHint":{"anyOf":[{"type":"string"},{"type":"null"}]},"sourceText":{"type":"string"},)"
      R"("title":{"type":"string"}},"required":["title","sourceText","dueHint","agentAssistScore"],"type":"object"},)"
      R"("type":"array"}},"required":["todos"],"type":"object"},"strict":true},"type":"json_schema"})";
  EXPECT_EQ(todo_extraction_response_format().dump(), expected);
}

// ---- Parsing the model's answer ----

TEST(ParseTodoDraftsTest, AcceptsFencedAndBareAnswers) {
  const std::string body = answer({item("資料を送る")});
  struct Case {
    std::string_view name;
    std::string text;
  };
  // Each case wraps the same body differently: Unicode white space, a json or bare fence, several
  // fence markers in a row, or markers glued to the JSON. Every one must give exactly one draft
  // titled 資料を送る.
  const Case cases[] = {
      {"bare", body},
      {"surrounding white space", " \u3000\n" + body + "\n\u00A0"},
      {"json fence", "```json\n" + body + "\n```"},
      {"bare fence", "```\n" + body + "\n```"},
      {"repeated fences", "```json```json```\n" + body + "\n``````"},
      {"fence without line breaks", "```json" + body + "```"},
  };
  for (const Case& c : cases) {
    const auto drafts = parse_todo_drafts(c.text);
    ASSERT_TRUE(drafts.has_value()) << c.name << ": " << drafts.error();
    EXPECT_EQ(titles(*drafts), std::vector<std::string>{"資料を送る"}) << c.name;
  }
}

TEST(ParseTodoDraftsTest, RejectsMalformedAnswersWithTheCleanedText) {
  // Twelve valid items are followed by one with score 300; the whole answer must still fail, so
  // every item is validated even after twelve drafts are accepted.
  std::vector<json> twelve_then_bad(12, item("ok"));
  twelve_then_bad.push_back(item("late", "source", nullptr, 300));
  struct Case {
    std::string_view name;
    std::string text;
  };
  // The score must be a JSON integer from 0 to 255, the uint8_t range: 256, -1, 90.5, the string
  // "90" and null all fail. The float 90.0 is written out literally and must fail too, even though
  // it is whole.
  const Case cases[] = {
      {"leading prose", "Here are your todos: " + answer({item("a")})},
      {"trailing prose", answer({item("a")}) + " done"},
      {"not json", "no todos today"},
      {"empty", "   "},
      {"root is an array", R"([{"todos":[]}])"},
      {"missing todos", R"({"items":[]})"},
      {"todos is not an array", R"({"todos":{}})"},
      {"item is not an object", R"({"todos":["buy milk"]})"},
      {"missing title", R"({"todos":[{"sourceText":"s","agentAssistScore":1}]})"},
      {"missing sourceText", R"({"todos":[{"title":"t","agentAssistScore":1}]})"},
      {"missing score", R"({"todos":[{"title":"t","sourceText":"s"}]})"},
      {"title is a number", R"({"todos":[{"title":5,"sourceText":"s","agentAssistScore":1}]})"},
      {"dueHint is a number", answer({item("t", "s", 14)})},
      {"score above 255", answer({item("t", "s", nullptr, 300)})},
      {"score just past a byte", answer({item("t", "s", nullptr, 256)})},
      {"negative score", answer({item("t", "s", nullptr, -1)})},
      {"fractional score", answer({item("t", "s", nullptr, 90.5)})},
      {"whole float score", R"({"todos":[{"title":"t","sourceText":"s","agentAssistScore":90.0}]})"},
      {"score as string", answer({item("t", "s", nullptr, "90")})},
      {"score null", answer({item("t", "s", nullptr, nullptr)})},
      {"bad item after twelve good ones", answer(twelve_then_bad)},
  };
  for (const Case& c : cases) {
    const auto drafts = parse_todo_drafts(c.text);
    ASSERT_FALSE(drafts.has_value()) << c.name;
    EXPECT_TRUE(drafts.error().starts_with("failed to parse todo draft JSON: ")) << c.name << ": " << drafts.error();
    // None of these cases has fences, so the quoted output is just the trimmed input.
    EXPECT_TRUE(drafts.error().ends_with("; output=" + std::string(text::trim(c.text))))
        << c.name << ": " << drafts.error();
  }
}

TEST(ParseTodoDraftsTest, ErrorQuotesTheTextWithoutFences) {
  // Outer spaces and both fence lines are removed before quoting, so the message ends with the
  // inner text alone, even though that text is not valid JSON.
  const auto drafts = parse_todo_drafts("  ```json\n{\"todos\": oops}\n```  ");
  ASSERT_FALSE(drafts.has_value());
  EXPECT_TRUE(drafts.error().starts_with("failed to parse todo draft JSON: ")) << drafts.error();
  EXPECT_TRUE(drafts.error().ends_with("; output={\"todos\": oops}")) << drafts.error();
}

TEST(ParseTodoDraftsTest, KeepsAtMostTwelveAcceptedDrafts) {
  struct Case {
    std::string_view name;
    std::vector<json> items;
    std::vector<std::string> expected_titles;
  };
  // Fifteen valid items give tasks 1 to 12, which shows the cap keeps the first twelve in their
  // original order.
  std::vector<json> fifteen;
  std::vector<std::string> first_twelve;
  for (int i = 1; i <= 15; ++i) {
    fifteen.push_back(item("task " + std::to_string(i)));
    if (i <= 12) first_twelve.push_back("task " + std::to_string(i));
  }
  // Three blank titles among fourteen items; and the same three in front of
  // thirteen valid ones, where rejected items must not use up the twelve.
  std::vector<json> fourteen_with_blanks;
  std::vector<std::string> eleven;
  std::vector<json> blanks_first = {item(""), item("  "), item("\u3000\u00A0")};
  std::vector<std::string> twelve_after_blanks;
  for (int i = 1; i <= 14; ++i) {
    // Items 2, 7 and 14 are blank, leaving eleven; that is under the cap, so all eleven survive in
    // order.
    const bool blank = i == 2 || i == 7 || i == 14;
    fourteen_with_blanks.push_back(blank ? item(i == 7 ? "\u3000" : " ") : item("task " + std::to_string(i)));
    if (!blank) eleven.push_back("task " + std::to_string(i));
  }
  // Three blanks plus thirteen valid items make sixteen; tasks 1 to 12 are kept and task 13 is
  // dropped.
  for (int i = 1; i <= 13; ++i) {
    blanks_first.push_back(item("task " + std::to_string(i)));
    if (i <= 12) twelve_after_blanks.push_back("task " + std::to_string(i));
  }
  // In "all rejected" one item has a blank title and the other a blank sourceText; the answer
  // still succeeds, with an empty list.
  const Case cases[] = {
      {"fifteen valid", fifteen, first_twelve},
      {"fourteen with three blank titles", fourteen_with_blanks, eleven},
      {"blank items first", blanks_first, twelve_after_blanks},
      {"empty list", {}, {}},
      {"all rejected", {item(""), item("t", " ")}, {}},
  };
  for (const Case& c : cases) {
    const auto drafts = parse_todo_drafts(answer(c.items));
    ASSERT_TRUE(drafts.has_value()) << c.name << ": " << drafts.error();
    EXPECT_EQ(titles(*drafts), c.expected_titles) << c.name;
  }
}

TEST(ParseTodoDraftsTest, IgnoresUnknownKeysAndReadsOptionalDueHint) {
  // Unknown keys at both levels are ignored, and a missing dueHint is accepted. Scores 150 and 255
  // are capped to 100 while 0 stays 0; a blank hint becomes nullopt and " 明日まで " is trimmed.
  const auto drafts =
      parse_todo_drafts(R"({"note":"x","todos":[{"title":"a","sourceText":"s","agentAssistScore":150,"extra":[1,2]},)"
                        R"({"title":"b","sourceText":"s","dueHint":"  ","agentAssistScore":0},)"
                        R"({"title":"c","sourceText":"s","dueHint":" 明日まで ","agentAssistScore":255}]})");
  ASSERT_TRUE(drafts.has_value()) << drafts.error();
  ASSERT_EQ(drafts->size(), 3u);
  EXPECT_EQ((*drafts)[0].due_hint, std::nullopt);
  EXPECT_EQ((*drafts)[0].agent_assist_score, 100);
  EXPECT_EQ((*drafts)[1].due_hint, std::nullopt);
  EXPECT_EQ((*drafts)[1].agent_assist_score, 0);
  EXPECT_EQ((*drafts)[2].due_hint, "明日まで");
  EXPECT_EQ((*drafts)[2].agent_assist_score, 100);
}

// ---- Normalisation ----

TEST(NormalizeTest, TrimsCutsAndCapsEachField) {
  // Multi-byte characters so that a cut counting bytes would go wrong.
  const std::string long_title = repeat("請", 130);
  // "😀" is four bytes in UTF-8, so 600 of them are 2400 bytes; a cut that counted bytes would keep
  // only 150.
  const std::string long_source = repeat("😀", 610);
  // 79 "日", a space and five "後" make 85 code points; the cut to 80 ends just after the space.
  const std::string long_hint = repeat("日", 79) + " " + repeat("後", 5);
  struct Case {
    std::string_view name;
    ExtractedTodoDraft input;
    std::string title;
    std::string source_text;
    std::optional<std::string> due_hint;
    std::uint8_t score;
  };
  // The first case shows that U+3000, U+00A0 and U+0085 all count as white space in the trim; the
  // score limit is checked at 100, 150 and 255.
  const Case cases[] = {
      {"trims unicode white space",
       {"\u3000\u00A0資料を送る\u0085", " 元の文 ", "\u3000明日\u3000", 40},
       "資料を送る",
       "元の文",
       "明日",
       40},
      {"score above 100 is capped", {"t", "s", std::nullopt, 150}, "t", "s", std::nullopt, 100},
      {"score 255 is capped", {"t", "s", std::nullopt, 255}, "t", "s", std::nullopt, 100},
      {"score 100 is kept", {"t", "s", std::nullopt, 100}, "t", "s", std::nullopt, 100},
      {"blank due hint is null", {"t", "s", "  ", 0}, "t", "s", std::nullopt, 0},
      {"ideographic-space due hint is null", {"t", "s", "\u3000", 0}, "t", "s", std::nullopt, 0},
      {"long title cut to 120", {" " + long_title, "s", std::nullopt, 1}, repeat("請", 120), "s", std::nullopt, 1},
      {"long source cut to 600", {"t", long_source, std::nullopt, 1}, "t", repeat("😀", 600), std::nullopt, 1},
      // The cut of the hint is not trimmed again, so the space at position 80 stays.
      {"long due hint cut to 80", {"t", "s", long_hint, 1}, "t", "s", repeat("日", 79) + " ", 1},
  };
  for (const Case& c : cases) {
    const auto draft = normalize_extracted_todo_draft(c.input);
    ASSERT_TRUE(draft.has_value()) << c.name;
    EXPECT_EQ(draft->title, c.title) << c.name;
    EXPECT_EQ(draft->source_text, c.source_text) << c.name;
    EXPECT_EQ(draft->due_hint, c.due_hint) << c.name;
    EXPECT_EQ(draft->agent_assist_score, c.score) << c.name;
  }
}

TEST(NormalizeTest, RejectsBlankTitleOrSourceText) {
  // A title of only U+3000, U+0085 and U+00A0 counts as blank, and so does a source of only space,
  // newline and tab; either one rejects the item.
  const ExtractedTodoDraft cases[] = {
      {"", "s", std::nullopt, 1},
      {"\u3000\u0085\u00A0", "s", std::nullopt, 1},
      {"t", "", std::nullopt, 1},
      {"t", " \n\t", std::nullopt, 1},
  };
  for (const ExtractedTodoDraft& c : cases) {
    EXPECT_EQ(normalize_extracted_todo_draft(c), std::nullopt)
        << "title='" << c.title << "' source='" << c.source_text << "'";
  }
}

TEST(NormalizeTest, DetectsInvoicesInTitleOrSourceText) {
  struct Case {
    std::string_view name;
    std::string title;
    std::string source_text;
    bool invoice;
  };
  // The English marker matches in any letter case and inside longer words, but only as the
  // unbroken "invoice"; 見積書 is never an invoice. The 600 "あ" case puts 請求書 at code points 601 to
  // 603, past the cut.
  const Case cases[] = {
      {"capitalised English title", "Invoice for March", "send it", true},
      {"upper-case English", "INVOICE", "x", true},
      {"inside a longer word", "reinvoices", "x", true},
      {"Japanese in source text", "書類を作る", "来月分の請求書を作る", true},
      {"Japanese in title", "請求書を送る", "x", true},
      {"split word", "in voice", "x", false},
      {"quote is not an invoice", "見積書を作成", "見積書を作成", false},
      // Detection runs on the truncated source text.
      {"marker beyond the 600 code point cut", "t", repeat("あ", 600) + "請求書", false},
      // Title and source are joined with a line feed, not glued together.
      {"marker across the join", "請求", "書を送る", false},
  };
  for (const Case& c : cases) {
    // Due hint and score play no part in invoice detection, so they are fixed here.
    const auto draft = normalize_extracted_todo_draft({c.title, c.source_text, std::nullopt, 10});
    ASSERT_TRUE(draft.has_value()) << c.name;
    if (c.invoice) {
      EXPECT_EQ(draft->artifact_kind, ArtifactKind::invoice) << c.name;
      EXPECT_EQ(draft->execution_steps, kInvoiceSteps) << c.name;
    } else {
      EXPECT_EQ(draft->artifact_kind, ArtifactKind::none) << c.name;
      EXPECT_TRUE(draft->execution_steps.empty()) << c.name;
    }
  }
}

TEST(TodoJsonTest, SerialisesFieldsInDeclaredOrder) {
  // to_json returns ordered_json, so the keys follow the declared field order rather than the
  // sorted order of the response-format dump.
  const auto invoice = normalize_extracted_todo_draft({"請求書を作る", "請求書を作る", "月末", 80});
  ASSERT_TRUE(invoice.has_value());
  EXPECT_EQ(
      to_json(*invoice).dump(),
      R"({"title":"請求書を作る","sourceText":"請求書を作る","dueHint":"月末","agentAssistScore":80,)"
      R"("artifactKind":"invoice","executionSteps":[{"id":"select-template","title":"テンプレートを選択する"},)"
      R"({"id":"enter-data","title":"データを入力する"},{"id":"review-preview","title":"出力前にプレビューを確認"},)"
      R"({"id":"export","title":"出力する"}]})");
  // A draft with no hint and no artifact serialises dueHint as null, artifactKind as "none" and
  // executionSteps as [].
  const TodoDraft plain{"a", "b", std::nullopt, 0, ArtifactKind::none, {}};
  EXPECT_EQ(to_json(std::vector<TodoDraft>{plain}).dump(),
            R"([{"title":"a","sourceText":"b","dueHint":null,"agentAssistScore":0,"artifactKind":"none",)"
            R"("executionSteps":[]}])");
}

// ---- Fallback parser ----

TEST(FallbackTest, SplitsTranscriptIntoSegments) {
  struct Case {
    std::string_view name;
    std::string transcript;
    std::vector<std::string> expected_titles;
  };
  // A "、" splits only when more than seven code points follow it. In "資料、送る。電話をする" the comma is
  // followed by 送る (2), 。 (1) and 電話をする (5), eight in all, so it splits; with 電話する the count is
  // seven and it stays. In the first case "えっと" becomes its own segment and, once the filler is
  // removed, is dropped.
  const Case cases[] = {
      {"comma followed by many code points splits",
       "えっと、明日までに資料を作る。田中さんに電話する",
       {"明日までに資料を作る", "田中さんに電話する"}},
      {"comma followed by two code points stays", "資料、送る", {"資料、送る"}},
      // Code points, not bytes: seven Japanese characters are 21 bytes.
      {"comma followed by exactly seven", "資料、あいうえおかき", {"資料、あいうえおかき"}},
      {"comma followed by eight", "資料、あいうえおかきく", {"資料", "あいうえおかきく"}},
      // The count runs over the whole rest of the transcript, across later sentence ends.
      {"count spans later segments, seven", "資料、送る。電話する", {"資料、送る", "電話する"}},
      {"count spans later segments, eight", "資料、送る。電話をする", {"資料", "送る", "電話をする"}},
      {"every sentence end splits", "a!b?c！d？e\nf。g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"other punctuation does not split", "a,b.c，d\re", {"a,b.c，d e"}},
      {"white space runs collapse", "\u3000\u00A0資料を\u3000\u3000 送る\u0085\t", {"資料を 送る"}},
      {"blank segments are dropped", "。。\n！ \u3000 ？", {}},
      {"empty", "", {}},
  };
  // Each fallback draft here has a title short enough to stay uncut, so its source text equals its
  // title; every one has no hint and a score of 50.
  for (const Case& c : cases) {
    const std::vector<TodoDraft> drafts = fallback_todo_drafts(c.transcript);
    EXPECT_EQ(titles(drafts), c.expected_titles) << c.name;
    for (const TodoDraft& d : drafts) {
      EXPECT_EQ(d.source_text, d.title) << c.name;
      EXPECT_EQ(d.due_hint, std::nullopt) << c.name;
      EXPECT_EQ(d.agent_assist_score, 50) << c.name;
    }
  }
}

TEST(FallbackTest, RemovesOneFillerThenOneLabel) {
  struct Case {
    std::string_view segment;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"えっと todo: 買い物", {"買い物"}},
      {"todo: えっと 買い物", {"えっと 買い物"}},
      {"あのね", {"ね"}},
      {"えっと あの 会議", {"あの 会議"}},
      {"それと資料", {"資料"}},
      {"その資料", {"資料"}},
      {"まず 請求書", {"請求書"}},
      {"あと電話", {"電話"}},
      {"えー会議", {"会議"}},
      {"じゃあ\u3000TODO：見積書", {"見積書"}},
      {"TODO： 見積書を作成", {"見積書を作成"}},
      {"タスク:資料", {"資料"}},
      {"タスク： 資料", {"資料"}},
      {"Todo: x", {"Todo: x"}},
      {"todo: todo: x", {"todo: x"}},
      {"えっと", {}},
      {" \u3000 ", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    push_fallback_item(items, c.segment);
    EXPECT_EQ(items, c.items) << c.segment;
  }
}

TEST(FallbackTest, CutsTitleButKeepsLongerSourceText) {
  // 130 code points: the title is cut to 120, but the source text keeps all 130.
  const auto drafts = fallback_todo_drafts(repeat("請", 130) + "。");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].title, repeat("請", 120));
  EXPECT_EQ(drafts[0].source_text, repeat("請", 130));
}

TEST(FallbackTest, ClassifiesInvoices) {
  // After the label is removed, 見積書を作成 is still not an invoice; 請求書を作る below is.
  const auto quote = fallback_todo_drafts("TODO： 見積書を作成");
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(quote[0].title, "見積書を作成");
  EXPECT_EQ(quote[0].artifact_kind, ArtifactKind::none);
  EXPECT_TRUE(quote[0].execution_steps.empty());

  const auto invoice = fallback_todo_drafts("請求書を作る");
  ASSERT_EQ(invoice.size(), 1u);
  EXPECT_EQ(invoice[0].artifact_kind, ArtifactKind::invoice);
  EXPECT_EQ(invoice[0].execution_steps, kInvoiceSteps);
}

// Twenty sentences yield only the first twelve, in transcript order.
TEST(FallbackTest, KeepsTheFirstTwelveOfTwentySentences) {
  std::string transcript;
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    transcript += "作業" + std::to_string(i) + "をする。";
    if (i <= 12) expected.push_back("作業" + std::to_string(i) + "をする");
  }
  EXPECT_EQ(titles(fallback_todo_drafts(transcript)), expected);
}

TEST(FallbackTest, InvalidBytesBecomeReplacementCharacters) {
  // The expected title has three U+FFFD, one for each bad byte. dump's default strict handler
  // throws on invalid UTF-8, so EXPECT_NO_THROW shows the replacement happened.
  const auto drafts = fallback_todo_drafts("資料\xFF\xE3\x81を送る");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].title, "資料\uFFFD\uFFFD\uFFFDを送る");
  EXPECT_NO_THROW((void)to_json(drafts).dump());
}

}  // namespace
}  // namespace velmora::todo
