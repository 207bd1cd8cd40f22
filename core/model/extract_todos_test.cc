/*
 * Checks extract_todos_blocking end to end against a local server that plays the model.
 * ExtractTodosTest holds one server and points the base address at it for the whole test. Cases
 * enqueue responses, then read back the request bodies and the voice log. The tests cover blank
 * input, normalisation of a model answer, an empty list kept as it is, and each failure path
 * falling back to the local parser with one logged line.
 */
#include "core/model/extract_todos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "core/model/chat_client.h"
#include "core/model/model_test_fixture.h"
#include "core/testing/local_http_server.h"

namespace velmora {

namespace todo {
// Readable failure messages for draft comparisons.
void PrintTo(const TodoDraft& draft, std::ostream* out) { *out << to_json(draft).dump(); }
}  // namespace todo

namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::ModelTest;
using testing::NoApiKey;
using testing::ScopedEnv;
using testing::ScriptedResponse;
using todo::ArtifactKind;
using todo::TodoDraft;

constexpr std::string_view kTranscript = "えっと、明日までに資料を作る。田中さんに電話する";

// Wraps the content as a single choice with no id or usage, which is all the client's parser
// needs.
ScriptedResponse model_answer(std::string_view content) {
  json body = {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return {.status = 200, .headers = {}, .body = body.dump()};
}

std::vector<std::string> titles(const std::vector<TodoDraft>& drafts) {
  std::vector<std::string> out;
  for (const auto& draft : drafts) out.push_back(draft.title);
  return out;
}

class ExtractTodosTest : public ModelTest {
 protected:
  LocalHttpServer server_;
  // Declared after server_, so the server already exists and has a base URL when this member is
  // initialised.
  ScopedEnv base_{"CEREBRAS_API_BASE_URL", server_.base_url()};
};

TEST_F(ExtractTodosTest, BlankTextReturnsNothingWithoutLoadingOrCalling) {
  // A `.env` that would be loaded if the command went any further.
  testing::write_file(paths_.project_dir / ".env", "VELMORA_TEST_MARKER=loaded\n");
  // Unset first, so the null check later shows the `.env` file was never loaded.
  ScopedEnv marker("VELMORA_TEST_MARKER", std::nullopt);

  // Empty text, ASCII spaces, and a mix of ideographic space, newline and tab must all count as
  // blank.
  for (std::string_view text : {"", "   ", "\u3000\n\t"}) {
    EXPECT_TRUE(extract_todos_blocking(paths_, log_, text).empty()) << "text " << ::testing::PrintToString(text);
  }

  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(std::getenv("VELMORA_TEST_MARKER"), nullptr);
  // No voice log file means nothing was logged.
  EXPECT_FALSE(std::filesystem::exists(paths_.project_dir / "voice.log"));
}

TEST_F(ExtractTodosTest, ModelAnswerIsNormalised) {
  // The answer is wrapped in a code fence and holds a padded title, an out-of-range score, a blank
  // due hint and a blank title. Together they exercise the draft parser's normalisation.
  server_.enqueue(model_answer(
      "```json\n"
      R"({"todos":[)"
      R"({"title":"  見積書を送る ","sourceText":"田中さんへ見積書を送る","dueHint":"明日まで","agentAssistScore":150},)"
      R"({"title":"請求書を作る","sourceText":"三月分","dueHint":"  ","agentAssistScore":80},)"
      R"({"title":"\u3000","sourceText":"x","dueHint":null,"agentAssistScore":5}]})"
      "\n```"));
  const std::string text = "  田中さんへ見積書を送る。請求書を作る  ";

  auto drafts = extract_todos_blocking(paths_, log_, text);

  // Titles are trimmed, 150 is clamped to 100, and the blank due hint becomes nullopt. The draft
  // with a white-space-only title is dropped, and the second draft gets the invoice kind with its
  // four steps.
  const std::vector<TodoDraft> expected = {
      {.title = "見積書を送る",
       .source_text = "田中さんへ見積書を送る",
       .due_hint = "明日まで",
       .agent_assist_score = 100,
       .artifact_kind = ArtifactKind::none,
       .execution_steps = {}},
      {.title = "請求書を作る",
       .source_text = "三月分",
       .due_hint = std::nullopt,
       .agent_assist_score = 80,
       .artifact_kind = ArtifactKind::invoice,
       .execution_steps = {{"select-template", "テンプレートを選択する"},
                           {"enter-data", "データを入力する"},
                           {"review-preview", "出力前にプレビューを確認"},
                           {"export", "出力する"}}},
  };
  EXPECT_EQ(drafts, expected);

  // The request carries the untrimmed text, the extraction system prompt and
  // schema, 512 tokens and the widened 0.1.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, cerebras_request_body(todo::todo_extraction_prompt(text), todo::kExtractionSystemPrompt,
                                                    todo::todo_extraction_response_format(), 512, 0.1f)
                                  .dump());
  // Checks the temperature text directly, because the comparison above would still pass if both
  // sides changed together.
  EXPECT_NE(requests[0].body.find(R"("temperature":0.10000000149011612)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(paths_.project_dir / "voice.log"));
}

TEST_F(ExtractTodosTest, EmptyTodoListFromTheModelIsKept) {
  // A valid empty list is a real answer, not a failure, so no fallback runs and nothing is logged.
  server_.enqueue(model_answer(R"({"todos":[]})"));

  EXPECT_TRUE(extract_todos_blocking(paths_, log_, kTranscript).empty());
  EXPECT_FALSE(std::filesystem::exists(paths_.project_dir / "voice.log"));
}

TEST_F(ExtractTodosTest, ModelFailuresFallBackToTheLocalParserAndAreLogged) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string log_line;  // prefix when it ends with "..."
  };
  // One case per stage: a failing status, an unreadable response body, and two answers that the
  // draft parser rejects.
  const Case cases[] = {
      {"server error",
       {.status = 500, .headers = {}, .body = "boom"},
       "extract_todos fell back to local parser: Cerebras request failed: 500 Internal Server Error boom"},
      {"unreadable response",
       {.status = 200, .headers = {}, .body = "not json"},
       "extract_todos fell back to local parser: failed to parse Cerebras response: ..."},
      {"answer with leading prose", model_answer(R"(Here you are: {"todos":[]})"),
       "extract_todos fell back to local parser: failed to parse todo draft JSON: ..."},
      {"answer without todos", model_answer(R"({"items":[]})"),
       "extract_todos fell back to local parser: failed to parse todo draft JSON: ..."},
  };
  for (const auto& c : cases) {
    // Deleted before each case, so voice_log() holds only that case's lines.
    std::filesystem::remove(paths_.project_dir / "voice.log");
    server_.enqueue(c.response);

    auto drafts = extract_todos_blocking(paths_, log_, kTranscript);

    // The fallback result is pinned twice: by its titles, and by full equality with
    // fallback_todo_drafts.
    EXPECT_EQ(titles(drafts), (std::vector<std::string>{"明日までに資料を作る", "田中さんに電話する"})) << c.name;
    EXPECT_EQ(drafts, todo::fallback_todo_drafts(kTranscript)) << c.name;
    std::string logged = voice_log();
    if (c.log_line.ends_with("...")) {
      std::string prefix = c.log_line.substr(0, c.log_line.size() - 3);
      EXPECT_TRUE(logged.starts_with(prefix) && logged.ends_with("\n")) << c.name << ": " << logged;
      // The first newline after the prefix must be the last character, so the failure is logged as
      // exactly one line.
      EXPECT_EQ(logged.find('\n', prefix.size()), logged.size() - 1) << c.name << ": one line expected";
    } else {
      EXPECT_EQ(logged, c.log_line + "\n") << c.name;
    }
  }
  // Each case sends exactly one request; none is retried.
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

TEST_F(ExtractTodosTest, MissingKeyFallsBackWithoutARequest) {
  NoApiKey no_key(root_.path());

  auto drafts = extract_todos_blocking(paths_, log_, kTranscript);

  // No request is sent, yet the fallback still answers.
  EXPECT_EQ(drafts, todo::fallback_todo_drafts(kTranscript));
  EXPECT_TRUE(server_.requests().empty());
  // The key lookup may log its own lines first.
  EXPECT_NE(voice_log().find("extract_todos fell back to local parser: "), std::string::npos) << voice_log();
}

}  // namespace
}  // namespace velmora
