/*
 * Sends one chat-completion request and turns the reply into a single answer string.
 * generate_cerebras_text_with_response_format first loads the project environment and resolves the
 * API key. It then builds the JSON body with cerebras_request_body, posts it to the address from
 * completions_url, and hands a 2xx body to parse_chat_response, which checks each choice through
 * choice_content. Each failure comes back as an error string whose prefix names the stage that
 * failed. The document-edit entry point only supplies its own system prompt and response format.
 */
#include "core/model/chat_client.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/env/environment.h"
#include "core/http/http_client.h"
#include "domain/document_edit.h"
#include "domain/text.h"

namespace velmora {

namespace {

constexpr std::string_view kModel = "gpt-oss-120b";
constexpr std::string_view kDefaultBaseUrl = "https://api.cerebras.ai";
constexpr std::string_view kCompletionsPath = "/v1/chat/completions";
// Passed to http::send with every request; the header's limit of 45 s of blocking rests on this
// value.
constexpr std::chrono::seconds kRequestTimeout{45};

// Read on every call, after the project environment is loaded, so a `.env`
// entry counts as much as a process variable.
std::string completions_url() {
  std::string_view base = kDefaultBaseUrl;
  // An unset or blank variable keeps the default. A set value is trimmed first, so white space
  // around a `.env` entry does not end up in the URL.
  if (const char* configured = std::getenv("CEREBRAS_API_BASE_URL"); configured != nullptr) {
    if (std::string_view trimmed = text::trim(configured); !trimmed.empty()) base = trimmed;
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base).append(kCompletionsPath);
}

// Reads one choice's message content; the error names the offending field.
std::expected<std::string, std::string> choice_content(const nlohmann::json& choice, std::size_t index) {
  // Every error from this function starts with this path (index 1 gives `choices[1]`), so a
  // message points at the exact element.
  const std::string where = "choices[" + std::to_string(index) + "]";
  if (!choice.is_object()) return std::unexpected(where + ": expected an object, found " + choice.type_name());
  auto message = choice.find("message");
  if (message == choice.end()) return std::unexpected(where + ": missing field `message`");
  if (!message->is_object()) {
    return std::unexpected(where + ".message: expected an object, found " + message->type_name());
  }
  // The role must be present and a string, but its value is never compared, so any role is
  // accepted.
  auto role = message->find("role");
  if (role == message->end()) return std::unexpected(where + ".message: missing field `role`");
  if (!role->is_string()) {
    return std::unexpected(where + ".message.role: expected a string, found " + role->type_name());
  }
  auto content = message->find("content");
  if (content == message->end()) return std::unexpected(where + ".message: missing field `content`");
  // A null content fails here instead of counting as empty text, and one bad choice fails the
  // whole answer.
  if (!content->is_string()) {
    return std::unexpected(where + ".message.content: expected a string, found " + content->type_name());
  }
  return content->get<std::string>();
}

// The answer text of a chat response: every choice's content in order,
// concatenated and trimmed.
std::expected<std::string, std::string> parse_chat_response(std::string_view body) {
  nlohmann::json document;
  // A parse failure becomes an error value holding the library's exception text with no prefix;
  // the caller adds its own.
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!document.is_object()) return std::unexpected(std::string("expected an object, found ") + document.type_name());
  auto choices = document.find("choices");
  if (choices == document.end()) return std::unexpected(std::string("missing field `choices`"));
  if (!choices->is_array()) {
    return std::unexpected(std::string("choices: expected an array, found ") + choices->type_name());
  }
  std::string answer;
  // Choices are appended in array order with no separator. The first invalid choice stops the
  // loop, and its error replaces any content gathered so far.
  for (std::size_t i = 0; i < choices->size(); ++i) {
    auto content = choice_content((*choices)[i], i);
    if (!content) return std::unexpected(std::move(content.error()));
    answer.append(*content);
  }
  // Only the joined text is trimmed, not each part: contents `ab` and ` cd ` give `ab cd`. An
  // empty choices array gives an empty answer, not an error.
  return std::string(text::trim(answer));
}

}  // namespace

// The system message always comes before the user message. The response format is moved in as
// given, so any JSON value, even an empty object, is sent unchanged.
nlohmann::json cerebras_request_body(std::string_view prompt, std::string_view system_prompt,
                                     nlohmann::json response_format, std::uint32_t max_completion_tokens,
                                     float temperature) {
  // nlohmann::json keeps object keys sorted.
  nlohmann::json body = nlohmann::json::object();
  body["model"] = kModel;
  body["messages"] = nlohmann::json::array({
      {{"role", "system"}, {"content", system_prompt}},
      {{"role", "user"}, {"content", prompt}},
  });
  // The float is widened, not rounded: 0.1f is sent as 0.10000000149011612.
  body["temperature"] = static_cast<double>(temperature);
  // Stored as an unsigned integer, so the whole uint32 range is sent exactly, e.g. 4294967295.
  body["max_completion_tokens"] = max_completion_tokens;
  // Fixed for every call; no argument changes it.
  body["reasoning_effort"] = "low";
  body["response_format"] = std::move(response_format);
  return body;
}

std::expected<std::string, std::string> generate_cerebras_text_with_response_format(
    const ProjectPaths& paths, const VoiceLog& log, std::string_view prompt, std::string_view system_prompt,
    nlohmann::json response_format, std::uint32_t max_completion_tokens, float temperature) {
  // Loaded before the key lookup and before completions_url reads CEREBRAS_API_BASE_URL, so
  // entries in the project `.env` count for both.
  load_project_environment(paths);
  auto api_key = resolve_cerebras_api_key(paths, log);
  // The key-resolution error is passed through with no prefix, and nothing is sent without a key.
  if (!api_key) return std::unexpected(std::move(api_key.error()));

  // Runs before any request is built; if it fails, nothing is sent.
  if (auto ready = http::initialize(); !ready) {
    return std::unexpected("failed to build Cerebras client: " + ready.error());
  }

  http::Request request;
  request.method = "POST";
  request.url = completions_url();
  request.headers = {{"Authorization", "Bearer " + *api_key}, {"Content-Type", "application/json"}};
  // Any exception raised while building or serialising the body is returned with the same
  // request-failure prefix as transport errors, instead of leaving the function.
  try {
    // Text that is not valid UTF-8 (a broken transcript) is sent with U+FFFD
    // in place of the bad bytes instead of aborting the call.
    request.body =
        cerebras_request_body(prompt, system_prompt, std::move(response_format), max_completion_tokens, temperature)
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Cerebras request failed: ") + e.what());
  }
  request.timeout = kRequestTimeout;

  auto response = http::send(request);
  if (!response) return std::unexpected("Cerebras request failed: " + response.error());
  // Any status outside 200–299 becomes an error carrying the status text and the raw body, e.g.
  // `401 Unauthorized {...}`; such a body is never parsed.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Cerebras request failed: " + http::status_text(response->status) + " " + response->text());
  }

  auto answer = parse_chat_response(response->body);
  // Parse errors get their own prefix, so they can be told apart from transport and status
  // failures.
  if (!answer) return std::unexpected("failed to parse Cerebras response: " + answer.error());
  return answer;
}

std::expected<std::string, std::string> generate_cerebras_document_edit_operations(
    const ProjectPaths& paths, const VoiceLog& log, std::string_view prompt, std::uint32_t max_completion_tokens,
    float temperature) {
  // Supplies only the document-edit system prompt and response format; environment, key and
  // transport handling are shared with every other caller.
  return generate_cerebras_text_with_response_format(paths, log, prompt, document::kEditSystemPrompt,
                                                     document::document_edit_response_format(),
                                                     max_completion_tokens, temperature);
}

}  // namespace velmora
