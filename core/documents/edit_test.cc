/*
 * Runs document_generate_patch_blocking against a local HTTP server whose base URL is set through
 * CEREBRAS_API_BASE_URL for the fixture's lifetime. Each test queues scripted responses. It then
 * checks the patch or error, the exact request body, and what reached the console, which is
 * captured in an anonymous temporary file.
 */
#include "core/documents/edit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/model/chat_client.h"
#include "core/model/model_test_fixture.h"
#include "core/testing/local_http_server.h"
#include "domain/document_edit.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::ScopedEnv;
using testing::ScriptedResponse;

// Wraps the content as the assistant message of the first choice in a 200 JSON response.
ScriptedResponse answer_with(const std::string& content) {
  json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

class DocumentEditTest : public testing::ModelTest {
 protected:
  // console_ is declared before console_log_, so the file exists before the log that writes its
  // console lines into it.
  DocumentEditTest() : console_(std::tmpfile()), console_log_(paths_.project_dir, console_) {}
  ~DocumentEditTest() override { std::fclose(console_); }

  std::expected<DocumentPatchResult, std::string> generate(const std::string& selection,
                                                           const std::string& instruction) {
    return document_generate_patch_blocking(paths_, console_log_, {selection, instruction});
  }

  std::string console_text() {
    // Reading starts over from the beginning, because writes leave the position at the end.
    std::rewind(console_);
    std::string text;
    for (int c; (c = std::fgetc(console_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  LocalHttpServer server_;
  ScopedEnv base_{"CEREBRAS_API_BASE_URL", server_.base_url()};
  std::FILE* console_;
  VoiceLog console_log_;
};

TEST_F(DocumentEditTest, AsksTheModelForReplacementsAndReturnsThePatch) {
  // The replacements arrive inside a json code fence, and the answer is still parsed.
  server_.enqueue(answer_with(
      "```json\n" + json{{"replacements", {{{"old", "\nです。\n"}, {"new", "でございます。"}}}}}.dump() + "\n```"));

  auto patch = generate("\n# 見出し\nです。\n", "  丁寧にして\u3000");

  ASSERT_TRUE(patch.has_value()) << patch.error();
  EXPECT_EQ(patch->patch,
            "*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n-# 見出し\n-です。\n"
            "+# 見出し\n+でございます。\n*** End Manuscript Patch");
  EXPECT_EQ(to_json(*patch).dump(), (json{{"patch", patch->patch}}.dump()));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-key");
  // The expected body is built with the trimmed texts, the 1200 cap and temperature 0.1. A change
  // to trimming, limits or prompts therefore shows up here.
  EXPECT_EQ(requests[0].body, cerebras_request_body(document::document_edit_prompt("# 見出し\nです。", "丁寧にして"),
                                                    document::kEditSystemPrompt,
                                                    document::document_edit_response_format(), 1200, 0.1f)
                                  .dump());
  json sent = json::parse(requests[0].body);
  EXPECT_EQ(sent["messages"][0]["content"],
            "You edit Japanese Markdown documents. Return only valid JSON matching the requested replacement "
            "operations schema.");
  EXPECT_EQ(sent["max_completion_tokens"], 1200);

  // The counts go to the console only.
  EXPECT_EQ(console_text(), "document_edit_operations: replacements=1, applied=1, missed=0, changed=true\n");
  EXPECT_EQ(voice_log(), "");
}

TEST_F(DocumentEditTest, AnswersThatChangeNothingAskForAClearerInstruction) {
  // Neither old text occurs in the selection, so nothing applies and the call fails. The counts
  // are still printed.
  server_.enqueue(answer_with(R"({"replacements":[{"old":"無い","new":"x"},{"old":"ない","new":"y"}]})"));
  EXPECT_EQ(generate("本文", "変えて").error(), document::kNotAppliedError);
  EXPECT_EQ(console_text(), "document_edit_operations: replacements=2, applied=0, missed=2, changed=false\n");

  // A plain answer equal to the selection changes nothing and gets a different error.
  server_.enqueue(answer_with("本文"));
  EXPECT_EQ(generate("本文", "変えて").error(), document::kNoChangeError);
}

TEST_F(DocumentEditTest, APlainTextAnswerReplacesTheWholeSelection) {
  // A plain answer prints no counts and replaces every selected line.
  server_.enqueue(answer_with("本文を書き換えました"));
  auto patch = generate("一行目\n二行目", "書き換えて");
  ASSERT_TRUE(patch.has_value()) << patch.error();
  EXPECT_EQ(patch->patch,
            "*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n-一行目\n-二行目\n+本文を書き換えました\n"
            "*** End Manuscript Patch");
  EXPECT_EQ(console_text(), "");
}

TEST_F(DocumentEditTest, EmptyTextsFailBeforeAnyModelCall) {
  // Whitespace-only texts, including U+3000, count as empty. The selection is checked first.
  EXPECT_EQ(generate(" \n", "  ").error(), "編集する文書が空です");
  EXPECT_EQ(generate("本文", " \u3000 ").error(), "編集内容を入力してください");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DocumentEditTest, AModelFailureIsReportedInJapaneseWithItsCause) {
  server_.enqueue({.status = 401, .headers = {}, .body = R"({"message":"Wrong API Key"})"});
  EXPECT_EQ(generate("本文", "変えて").error(),
            R"(文書編集AIの呼び出しに失敗しました: Cerebras request failed: 401 Unauthorized {"message":"Wrong API Key"})");

  // Without an API key the key lookup fails before any request is sent, so the server still holds
  // only the first request.
  testing::NoApiKey no_key(root_.path());
  auto failed = generate("本文", "変えて");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("文書編集AIの呼び出しに失敗しました: failed to run bws: ")) << failed.error();
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace velmora
