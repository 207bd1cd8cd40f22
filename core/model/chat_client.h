#pragma once
// The one chat-completion client: "gpt-oss-120b" with a JSON-schema response
// format. The service's base address is https://api.cerebras.ai unless
// CEREBRAS_API_BASE_URL names another OpenAI-compatible server.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/env/project.h"
#include "core/log/voice_log.h"

namespace velmora {

// Two callers use it: todo extraction directly, and document editing through
// generate_cerebras_document_edit_operations.

// Sends the prompt with the response format and returns the answer text
// (every choice's content concatenated, trimmed). Blocks up to 45 s plus the
// key lookup.
[[nodiscard]] std::expected<std::string, std::string> generate_cerebras_text_with_response_format(
    const ProjectPaths& paths, const VoiceLog& log, std::string_view prompt, std::string_view system_prompt,
    nlohmann::json response_format, std::uint32_t max_completion_tokens, float temperature);

// The document-edit entry point: the same call with the response format
// "document_edit_replacements" and the document-edit system prompt.
[[nodiscard]] std::expected<std::string, std::string> generate_cerebras_document_edit_operations(
    const ProjectPaths& paths, const VoiceLog& log, std::string_view prompt, std::uint32_t max_completion_tokens,
    float temperature);

// The request body with keys in sorted order (exposed for tests).
[[nodiscard]] nlohmann::json cerebras_request_body(std::string_view prompt, std::string_view system_prompt,
                                                   nlohmann::json response_format, std::uint32_t max_completion_tokens,
                                                   float temperature);

}  // namespace velmora
