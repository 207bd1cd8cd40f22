#pragma once
// Rules of a model-assisted document edit: the prompt and response schema,
// reading the model's replacement list (or its plain rewritten text),
// applying the replacements and writing the result as a line patch.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::document {

inline constexpr std::string_view kEditSystemPrompt =
    "You edit Japanese Markdown documents. Return only valid JSON matching the requested replacement operations "
    "schema.";
inline constexpr std::string_view kEmptySelectionError = "編集する文書が空です";
inline constexpr std::string_view kEmptyInstructionError = "編集内容を入力してください";
inline constexpr std::string_view kNotAppliedError =
    "編集差分を文書に適用できませんでした。文書内のどこをどう変えるか、もう少し具体的に指示してください。";
inline constexpr std::string_view kNoChangeError =
    "編集結果に変更がありませんでした。文書内のどこをどう変えるか、もう少し具体的に指示してください。";

struct TextReplacement {
  std::string old_text;  // "old"
  std::string new_text;  // "new"
};

// The user prompt for an edit of `selection` (trimmed) by `instruction`
// (trimmed).
[[nodiscard]] std::string document_edit_prompt(std::string_view selection, std::string_view instruction);

// The strict JSON-schema response format "document_edit_replacements".
[[nodiscard]] nlohmann::json document_edit_response_format();

// Reads {"replacements":[{"old":..,"new":..},..]} (other keys ignored); when
// the whole text is not that, tries once more with the text from its first
// "{" to its last "}". nullopt when neither reads.
[[nodiscard]] std::optional<std::vector<TextReplacement>> parse_edit_operations(std::string_view candidate);

struct ReplacementOutcome {
  std::string text;
  std::size_t count = 0;    // replacements given
  std::size_t applied = 0;  // found and replaced
  std::size_t missed = 0;   // not found (skipped ones are neither)
  [[nodiscard]] bool changed() const { return applied > 0; }
};

// Applies the replacements in order, each to the text as the earlier ones left
// it. Line feeds are trimmed from both ends of `old`; a blank `old`, or one
// equal to `new`, is skipped; otherwise its first occurrence only is replaced.
[[nodiscard]] ReplacementOutcome apply_replacements(std::string_view text,
                                                    const std::vector<TextReplacement>& replacements);

// "document_edit_operations: replacements={n}, applied={n}, missed={n},
// changed={true|false}"
[[nodiscard]] std::string replacement_report(const ReplacementOutcome& outcome);

// The patch that turns every line of `before` into every line of `after`:
// "*** Begin Manuscript Patch", "*** Update Range: selection", "@@", the "-"
// lines, the "+" lines, "*** End Manuscript Patch", joined with line feeds.
[[nodiscard]] std::string manuscript_patch(std::string_view before, std::string_view after);

// Turns the model's answer for `selection` (trimmed) into the patch: fences
// stripped twice, then the replacement list applied, or a non-JSON answer
// taken as the rewritten selection. Fails with kNotAppliedError or
// kNoChangeError. The replacement counts come with either result when the
// answer was a replacement list.
struct EditResult {
  std::expected<std::string, std::string> patch;
  std::optional<ReplacementOutcome> replacements;
};
[[nodiscard]] EditResult edit_from_answer(std::string_view selection, std::string_view answer);

}  // namespace velmora::document
