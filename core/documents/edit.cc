/*
 * Turns a selection and an instruction into a manuscript patch. Both texts are trimmed and must be
 * non-empty. The project environment is then loaded, the model is asked for replacement
 * operations, and its answer is applied to the trimmed selection. A failed model call gets a
 * Japanese prefix, while failures to apply the answer are returned unchanged.
 */
#include "core/documents/edit.h"

#include <cstdint>

#include "core/env/environment.h"
#include "core/model/chat_client.h"
#include "domain/document_edit.h"
#include "domain/text.h"

namespace velmora {

namespace {

constexpr std::uint32_t kMaxCompletionTokens = 1200;
constexpr float kTemperature = 0.1f;

}  // namespace

std::expected<DocumentPatchResult, std::string> document_generate_patch_blocking(const ProjectPaths& paths,
                                                                                 const VoiceLog& log,
                                                                                 const DocumentPatchRequest& request) {
  std::string_view selection = text::trim(request.selected_markdown);
  if (selection.empty()) return std::unexpected(std::string(document::kEmptySelectionError));
  std::string_view instruction = text::trim(request.instruction);
  if (instruction.empty()) return std::unexpected(std::string(document::kEmptyInstructionError));
  // Loaded only after both checks pass, so empty input never reaches the model.
  load_project_environment(paths);

  auto answer = generate_cerebras_document_edit_operations(
      paths, log, document::document_edit_prompt(selection, instruction), kMaxCompletionTokens, kTemperature);
  if (!answer) return std::unexpected("文書編集AIの呼び出しに失敗しました: " + answer.error());

  auto edit = document::edit_from_answer(selection, *answer);
  // The counts are printed even when the patch then fails, for example "replacements=2, applied=0,
  // missed=2, changed=false".
  if (edit.replacements) log.console(document::replacement_report(*edit.replacements));
  if (!edit.patch) return std::unexpected(std::move(edit.patch.error()));
  return DocumentPatchResult{std::move(*edit.patch)};
}

}  // namespace velmora
