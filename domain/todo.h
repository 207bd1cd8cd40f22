#pragma once
// Todo extraction rules: the model prompt and response schema, parsing and
// normalising the model's answer, and the local fallback parser used whenever
// the model cannot answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::todo {

inline constexpr std::size_t kMaxDrafts = 12;
inline constexpr std::string_view kExtractionSystemPrompt =
    "You extract structured todos from Japanese text. Return only valid JSON.";

enum class ArtifactKind { none, invoice };

struct TodoExecutionStep {
  std::string id;
  std::string title;
  bool operator==(const TodoExecutionStep&) const = default;
};

// One item as the model returns it.
struct ExtractedTodoDraft {
  std::string title;
  std::string source_text;
  std::optional<std::string> due_hint;
  std::uint8_t agent_assist_score = 0;
};

// The record sent to the interface.
struct TodoDraft {
  std::string title;
  std::string source_text;
  std::optional<std::string> due_hint;
  std::uint8_t agent_assist_score = 0;
  ArtifactKind artifact_kind = ArtifactKind::none;
  std::vector<TodoExecutionStep> execution_steps;
  bool operator==(const TodoDraft&) const = default;
};

// Serialises with the declared key order: title, sourceText, dueHint,
// agentAssistScore, artifactKind, executionSteps.
[[nodiscard]] nlohmann::ordered_json to_json(const TodoDraft& draft);
[[nodiscard]] nlohmann::ordered_json to_json(const std::vector<TodoDraft>& drafts);

[[nodiscard]] TodoExecutionStep step(std::string_view id, std::string_view title);

// The user prompt for the model; the transcript is embedded unchanged.
[[nodiscard]] std::string todo_extraction_prompt(std::string_view transcript);

// The strict JSON-schema response format handed to the chat-completion client.
[[nodiscard]] nlohmann::json todo_extraction_response_format();

// Parses the model's answer (code fences tolerated) into at most 12 drafts.
// Any malformed item fails the whole answer with
// "failed to parse todo draft JSON: {cause}; output={text without fences}".
[[nodiscard]] std::expected<std::vector<TodoDraft>, std::string> parse_todo_drafts(std::string_view model_text);

// Trims, cuts and classifies one item; nullopt when the item is rejected.
[[nodiscard]] std::optional<TodoDraft> normalize_extracted_todo_draft(const ExtractedTodoDraft& item);

// Splits a transcript into at most 12 drafts without any model. Invalid UTF-8
// bytes come out as U+FFFD, so the drafts always serialise.
[[nodiscard]] std::vector<TodoDraft> fallback_todo_drafts(std::string_view transcript);

// Cleans one fallback segment and appends it to `items` when anything is left.
void push_fallback_item(std::vector<std::string>& items, std::string_view segment);

}  // namespace velmora::todo
