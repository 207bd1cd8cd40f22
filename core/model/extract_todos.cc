#include "core/model/extract_todos.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/env/environment.h"
#include "core/model/chat_client.h"
#include "domain/text.h"

namespace velmora {

namespace {

constexpr std::uint32_t kMaxCompletionTokens = 512;
constexpr float kTemperature = 0.1f;

// Logs the reason with a fixed prefix as one line, then answers from the original text.
std::vector<todo::TodoDraft> fall_back(const VoiceLog& log, std::string_view reason, std::string_view text) {
  log.append(std::string("extract_todos fell back to local parser: ").append(reason));
  return todo::fallback_todo_drafts(text);
}

}  // namespace

std::vector<todo::TodoDraft> extract_todos_blocking(const ProjectPaths& paths, const VoiceLog& log,
                                                    std::string_view text) {
  // Blank text returns before the environment is loaded or any log line is written.
  if (text::is_blank(text)) return {};
  load_project_environment(paths);

  // The prompt carries the text exactly as given, untrimmed.
  auto answer = generate_cerebras_text_with_response_format(
      paths, log, todo::todo_extraction_prompt(text), todo::kExtractionSystemPrompt,
      todo::todo_extraction_response_format(), kMaxCompletionTokens, kTemperature);
  if (!answer) return fall_back(log, answer.error(), text);

  auto drafts = todo::parse_todo_drafts(*answer);
  if (!drafts) return fall_back(log, drafts.error(), text);
  return std::move(*drafts);
}

}  // namespace velmora
