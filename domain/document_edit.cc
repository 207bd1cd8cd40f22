/*
 * Turns a model's answer to an edit prompt into a patch of a selected Markdown text.
 * `document_edit_prompt` and `document_edit_response_format` build the request. `edit_from_answer`
 * strips code fences and tries to read the answer as a JSON list of old/new replacements through
 * `parse_edit_operations`, applying them with `apply_replacements`; otherwise it takes the answer
 * as the full edited text. It then formats before and after as a manuscript patch, and
 * `replacement_report` summarizes the counts of one application.
 */
#include "domain/document_edit.h"

#include "domain/document.h"
#include "domain/text.h"

namespace velmora::document {

namespace {

using nlohmann::json;

std::optional<std::vector<TextReplacement>> read_operations(std::string_view candidate) {
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  json root = json::parse(candidate, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto list = root.find("replacements");
  if (list == root.end() || !list->is_array()) return std::nullopt;
  std::vector<TextReplacement> replacements;
  for (const json& item : *list) {
    // One malformed item rejects the whole list; extra keys in an item are ignored, and an empty
    // array gives an empty list, not nullopt.
    if (!item.is_object()) return std::nullopt;
    auto old_text = item.find("old");
    auto new_text = item.find("new");
    if (old_text == item.end() || !old_text->is_string() || new_text == item.end() || !new_text->is_string()) {
      return std::nullopt;
    }
    replacements.push_back({old_text->get<std::string>(), new_text->get<std::string>()});
  }
  return replacements;
}

std::string prefixed_block(std::string_view text, char prefix) {
  std::string block;
  bool first = true;
  // Every line of the text gets the prefix; an empty text gives an empty block.
  for (std::string_view line : split_lines(text)) {
    if (!first) block.push_back('\n');
    first = false;
    block.push_back(prefix);
    block.append(line);
  }
  return block;
}

}  // namespace

std::string document_edit_prompt(std::string_view selection, std::string_view instruction) {
  const std::string_view pieces[] = {
      "あなたはMarkdown文書を編集するアシスタントです。出力はJSONだけにしてください。",
      "編集指示を満たすために必要な置換操作を、文書内に実在する正確なold文字列と、置換後のnew文字列として返してください。",
      "oldは文書Markdownからそのまま抜き出してください。newには編集後の文字列を書いてください。",
      "文書全体を返さないでください。説明、コードフェンス、前置き、差分記号は出力しないでください。",
      R"(形式: {"replacements":[{"old":"文書内の正確な文字列","new":"置換後の文字列"}]})",
      "",
      "編集指示:",
      instruction,
      "",
      "文書Markdown:",
      selection,
      "",
      "JSON:",
  };
  std::string prompt;
  // Pieces are joined with line feeds and no trailing one; the instruction and the selection are
  // inserted as given.
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    if (i > 0) prompt.push_back('\n');
    prompt.append(pieces[i]);
  }
  return prompt;
}

json document_edit_response_format() {
  // nlohmann::json keeps object keys sorted; only `required` keeps its order.
  json item = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"old", "new"})},
      {"properties", {{"old", {{"type", "string"}}}, {"new", {{"type", "string"}}}}},
  };
  json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"replacements"})},
      {"properties", {{"replacements", {{"type", "array"}, {"items", std::move(item)}}}}},
  };
  // Wraps the schema as a strict "json_schema" format named "document_edit_replacements"; both
  // objects forbid keys beyond the required ones.
  return {
      {"type", "json_schema"},
      {"json_schema", {{"name", "document_edit_replacements"}, {"strict", true}, {"schema", std::move(schema)}}},
  };
}

std::optional<std::vector<TextReplacement>> parse_edit_operations(std::string_view candidate) {
  // Falls back to the span from the first "{" to the last "}", so an answer such as "Sure: {...}
  // done" still parses.
  if (auto operations = read_operations(candidate)) return operations;
  auto open = candidate.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = candidate.rfind('}');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  return read_operations(candidate.substr(open, close - open + 1));
}

ReplacementOutcome apply_replacements(std::string_view text, const std::vector<TextReplacement>& replacements) {
  ReplacementOutcome outcome{std::string(text), replacements.size(), 0, 0};
  for (const auto& replacement : replacements) {
    std::string_view old_text = replacement.old_text;
    while (old_text.starts_with('\n')) old_text.remove_prefix(1);
    while (old_text.ends_with('\n')) old_text.remove_suffix(1);
    // A blank or no-op replacement counts as neither applied nor missed.
    if (text::is_blank(old_text) || old_text == replacement.new_text) continue;
    // Only the first occurrence is replaced, in the text as changed by earlier replacements, so
    // their order matters.
    auto at = outcome.text.find(old_text);
    if (at == std::string::npos) {
      ++outcome.missed;
      continue;
    }
    outcome.text.replace(at, old_text.size(), replacement.new_text);
    ++outcome.applied;
  }
  return outcome;
}

std::string replacement_report(const ReplacementOutcome& outcome) {
  // Example: 3 replacements with 2 applied and 1 missed give "document_edit_operations:
  // replacements=3, applied=2, missed=1, changed=" followed by the result of `changed()`.
  return "document_edit_operations: replacements=" + std::to_string(outcome.count) +
         ", applied=" + std::to_string(outcome.applied) + ", missed=" + std::to_string(outcome.missed) +
         ", changed=" + (outcome.changed() ? "true" : "false");
}

std::string manuscript_patch(std::string_view before, std::string_view after) {
  std::string patch = "*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n";
  // Example: before "a\nb" and after "c" give the lines "-a", "-b" and "+c" between the "@@" line
  // and the end line.
  patch.append(prefixed_block(before, '-')).push_back('\n');
  patch.append(prefixed_block(after, '+')).push_back('\n');
  patch.append("*** End Manuscript Patch");
  return patch;
}

EditResult edit_from_answer(std::string_view selection, std::string_view answer) {
  std::string_view original = text::trim(selection);
  // Stripping twice also removes a fence nested inside another.
  std::string candidate = strip_markdown_fence(strip_markdown_fence(text::trim(answer)));

  // Starts as the not-applied error; each exit below either keeps it or replaces it.
  EditResult result{std::unexpected(std::string(kNotAppliedError)), std::nullopt};
  std::string edited;
  if (auto operations = parse_edit_operations(candidate)) {
    result.replacements = apply_replacements(original, *operations);
    // Operations that parse but leave the text unchanged return the not-applied error with the
    // counts attached.
    if (!result.replacements->changed()) return result;
    edited = result.replacements->text;
  } else {
    // An answer that is not replacement JSON is taken as the whole edited text, unless it is
    // blank.
    if (text::is_blank(candidate)) return result;
    edited = std::move(candidate);
  }
  // Compared after trimming, so an edit that differs from the selection only in surrounding
  // whitespace gives the no-change error.
  if (text::trim(edited) == original) {
    result.patch = std::unexpected(std::string(kNoChangeError));
    return result;
  }
  result.patch = manuscript_patch(original, edited);
  return result;
}

}  // namespace velmora::document
