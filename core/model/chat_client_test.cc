/*
 * Exercises the chat client against a local HTTP server that replays scripted responses and
 * records each request it receives. ModelTest supplies a temporary project, a test key and no base
 * address. Each test points CEREBRAS_API_BASE_URL at its own server through ScopedEnv before
 * calling. The tests pin the exact request body, the joined answer, the error text for each
 * failure stage, and that nothing is sent when no key can be found.
 */
#include "core/model/chat_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/env/environment.h"
#include "core/model/model_test_fixture.h"
#include "core/testing/local_http_server.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::ModelTest;
using testing::NoApiKey;
using testing::RefusingPort;
using testing::ScopedEnv;
using testing::ScriptedResponse;

// A minimal response format. The client never inspects it, so its contents only need to arrive
// unchanged in the request body.
const json kFormat = {{"type", "json_schema"}, {"json_schema", {{"strict", true}, {"name", "x"}}}};

// Builds a successful reply with one choice per string, indexed from 0, plus id and usage fields
// that the parser must ignore.
std::string chat_response(std::initializer_list<std::string> contents) {
  json choices = json::array();
  for (const auto& content : contents) {
    choices.push_back({{"index", choices.size()}, {"message", {{"role", "assistant"}, {"content", content}}}});
  }
  return json{{"id", "chatcmpl-1"}, {"choices", choices}, {"usage", {{"total_tokens", 3}}}}.dump();
}

ScriptedResponse ok(std::string body) { return {.status = 200, .headers = {}, .body = std::move(body)}; }

class ChatClientTest : public ModelTest {
 protected:
  [[nodiscard]] std::expected<std::string, std::string> generate() {
    // Fixed arguments, so each test can rebuild the expected body with the same
    // cerebras_request_body call.
    return generate_cerebras_text_with_response_format(paths_, log_, "prompt", "system", kFormat, 512, 0.1f);
  }
};

TEST(CerebrasRequestBody, SortedKeysWidenedTemperatureAndMessageOrder) {
  // The prompt mixes non-ASCII text, quotes and a newline. The dump shows that only the quotes and
  // newline are escaped, while the non-ASCII bytes stay raw UTF-8.
  json body = cerebras_request_body("明日 \"資料\" を送る\n", "You extract.", kFormat, 512, 0.1f);
  EXPECT_EQ(body.dump(),
            R"({"max_completion_tokens":512,"messages":[{"content":"You extract.","role":"system"},)"
            R"({"content":"明日 \"資料\" を送る\n","role":"user"}],"model":"gpt-oss-120b","reasoning_effort":"low",)"
            R"("response_format":{"json_schema":{"name":"x","strict":true},"type":"json_schema"},)"
            R"("temperature":0.10000000149011612})");

  // Edge values: empty strings, an empty format, the largest uint32 and zero temperature. Zero
  // dumps as `0.0` because it is stored as a double.
  json other = cerebras_request_body("", "", json::object(), 4294967295u, 0.0f);
  EXPECT_EQ(other["max_completion_tokens"].dump(), "4294967295");
  EXPECT_EQ(other["temperature"].dump(), "0.0");
}

TEST_F(ChatClientTest, ConcatenatesChoicesAndTrimsTheAnswer) {
  LocalHttpServer server;
  server.enqueue(ok(chat_response({"ab", " cd "})));
  // A trailing slash on the configured base address is tolerated.
  ScopedEnv base("CEREBRAS_API_BASE_URL", server.base_url() + "/");

  auto answer = generate();

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "ab cd");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-key");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The bytes on the wire must equal a plain dump of the built body, which shows the replace
  // handler changes nothing when the UTF-8 is valid.
  EXPECT_EQ(requests[0].body, cerebras_request_body("prompt", "system", kFormat, 512, 0.1f).dump());
}

TEST_F(ChatClientTest, AnswersAndFailuresByResponse) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::optional<std::string> answer;  // expected answer, or
    std::string error;                  // expected error (prefix when it ends with "...")
  };
  // One case per exit. Empty or blank answers succeed with an empty string. Status failures keep
  // the status text and body. Each parse failure names the JSON path of the bad field.
  const Case cases[] = {
      {"no choices", ok(R"({"choices":[]})"), "", ""},
      {"white space only", ok(chat_response({"\u3000 ", "\n"})), "", ""},
      {"unauthorized",
       {.status = 401, .headers = {}, .body = R"({"message":"Wrong API Key"})"},
       std::nullopt,
       R"(Cerebras request failed: 401 Unauthorized {"message":"Wrong API Key"})"},
      {"server error without body",
       {.status = 500, .headers = {}, .body = ""},
       std::nullopt,
       "Cerebras request failed: 500 Internal Server Error "},
      {"status without reason phrase",
       {.status = 599, .headers = {}, .body = "odd"},
       std::nullopt,
       "Cerebras request failed: 599 <unknown status code> odd"},
      {"body that is not UTF-8",
       {.status = 502, .headers = {}, .body = "bad\xFFgateway"},
       std::nullopt,
       "Cerebras request failed: 502 Bad Gateway bad\xEF\xBF\xBDgateway"},
      {"not JSON", ok("<html>"), std::nullopt, "failed to parse Cerebras response: ..."},
      {"null content",
       ok(R"({"choices":[{"message":{"role":"assistant","content":"a"}},{"message":{"role":"assistant","content":null}}]})"),
       std::nullopt, "failed to parse Cerebras response: choices[1].message.content: expected a string, found null"},
      {"missing choices", ok(R"({"id":"x"})"), std::nullopt,
       "failed to parse Cerebras response: missing field `choices`"},
      {"choices not an array", ok(R"({"choices":{}})"), std::nullopt,
       "failed to parse Cerebras response: choices: expected an array, found object"},
      {"missing message", ok(R"({"choices":[{"index":0}]})"), std::nullopt,
       "failed to parse Cerebras response: choices[0]: missing field `message`"},
      {"missing role", ok(R"({"choices":[{"message":{"content":"x"}}]})"), std::nullopt,
       "failed to parse Cerebras response: choices[0].message: missing field `role`"},
      {"answer not an object", ok("[1]"), std::nullopt,
       "failed to parse Cerebras response: expected an object, found array"},
  };
  // Each case gets a fresh server and base address, so no scripted response carries over into the
  // next case.
  for (const auto& c : cases) {
    LocalHttpServer server;
    server.enqueue(c.response);
    ScopedEnv base("CEREBRAS_API_BASE_URL", server.base_url());

    auto result = generate();

    if (c.answer) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.answer) << c.name;
    } else if (c.error.ends_with("...")) {
      ASSERT_FALSE(result.has_value()) << c.name;
      std::string prefix = c.error.substr(0, c.error.size() - 3);
      EXPECT_TRUE(result.error().starts_with(prefix) && result.error().size() > prefix.size())
          << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // Every case, failures included, must reach the server exactly once, which shows there are no
    // retries.
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
}

TEST_F(ChatClientTest, PromptThatIsNotUtf8IsSentWithReplacementCharacters) {
  LocalHttpServer server;
  server.enqueue(ok(chat_response({"fine"})));
  ScopedEnv base("CEREBRAS_API_BASE_URL", server.base_url());

  // The prompt ends in the first two bytes of a three-byte UTF-8 sequence. The assertion below
  // expects the dump to put one U+FFFD in their place.
  auto answer = generate_cerebras_text_with_response_format(paths_, log_, "cut \xE3\x81", "system", kFormat, 512, 0.1f);

  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("{\"content\":\"cut \xEF\xBF\xBD\",\"role\":\"user\"}"), std::string::npos)
      << requests[0].body;
}

TEST_F(ChatClientTest, ConnectionFailureIsARequestFailure) {
  // A port that refuses connections makes http::send fail. The expected error is the
  // request-failure prefix followed by some transport text.
  RefusingPort refusing;
  ScopedEnv base("CEREBRAS_API_BASE_URL", refusing.base_url());

  auto result = generate();

  ASSERT_FALSE(result.has_value());
  const std::string prefix = "Cerebras request failed: ";
  EXPECT_TRUE(result.error().starts_with(prefix) && result.error().size() > prefix.size()) << result.error();
}

TEST_F(ChatClientTest, WithoutAnyKeyTheResolutionErrorIsReturnedAndNothingIsSent) {
  LocalHttpServer server;
  server.enqueue(ok(chat_response({"never"})));
  ScopedEnv base("CEREBRAS_API_BASE_URL", server.base_url());
  // With every key source removed, the call must fail before any request is made.
  NoApiKey no_key(root_.path());

  auto result = generate();

  ASSERT_FALSE(result.has_value());
  auto resolution = resolve_cerebras_api_key(paths_, log_);
  ASSERT_FALSE(resolution.has_value());
  // The client passes the resolver's error through unchanged, so calling the resolver again gives
  // the same text.
  EXPECT_EQ(result.error(), resolution.error());
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatClientTest, KeyAndBaseAddressMayComeFromTheProjectEnvFile) {
  LocalHttpServer server;
  server.enqueue(ok(chat_response({"from env file"})));
  // The process variable is unset, so the key can only come from the `.env` file written next.
  ScopedEnv key("CEREBRAS_API_KEY", std::nullopt);
  // Both the key and the base address come from the file. This works only because the environment
  // is loaded before either is read.
  testing::write_file(paths_.project_dir / ".env",
                      "CEREBRAS_API_KEY=file-key\nCEREBRAS_API_BASE_URL=" + server.base_url() + "\n");

  auto answer = generate();

  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "from env file");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer file-key");
}

}  // namespace
}  // namespace velmora
