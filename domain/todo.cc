#include "domain/todo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <utility>

#include "domain/text.h"

namespace velmora::todo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// All three limits count code points through take_code_points, never bytes.
constexpr std::size_t kMaxTitleCodePoints = 120;
constexpr std::size_t kMaxSourceTextCodePoints = 600;
constexpr std::size_t kMaxDueHintCodePoints = 80;
// The reader accepts scores up to 255, and the normaliser lowers anything above this to 100.
constexpr std::uint8_t kMaxAgentAssistScore = 100;
// The score given to every fallback draft, which has no model estimate.
constexpr std::uint8_t kFallbackAgentAssistScore = 50;
// A comma splits a fallback segment only when more than this many code points
// follow it; a short tail such as 「資料、送る」 is one phrase, not two tasks.
constexpr std::size_t kCommaSplitMinFollowing = 7;

// Both markers are matched as substrings anywhere in the title or source text. The ASCII marker is
// matched case-insensitively.
constexpr std::string_view kInvoiceMarker = "請求書";
constexpr std::string_view kInvoiceMarkerAscii = "invoice";

// Matched as plain byte prefixes with no word-boundary check. Only the first match in array order
// is removed.
constexpr std::array<std::string_view, 8> kFillerWords = {"えっと", "あの",   "その",   "まず",
                                                          "あと",   "それと", "じゃあ", "えー"};
// Matched case-sensitively. The ASCII and full-width colon forms are listed separately.
constexpr std::array<std::string_view, 6> kTaskLabels = {"todo:", "TODO:", "todo：", "TODO：", "タスク:", "タスク："};

// Any kind other than invoice is written as "none".
std::string_view artifact_kind_name(ArtifactKind kind) { return kind == ArtifactKind::invoice ? "invoice" : "none"; }

std::vector<TodoExecutionStep> invoice_execution_steps() {
  return {
      step("select-template", "テンプレートを選択する"),
      step("enter-data", "データを入力する"),
      step("review-preview", "出力前にプレビューを確認"),
      step("export", "出力する"),
  };
}

// Only ASCII letters change. Other bytes are copied as they are, so UTF-8 text stays intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_invoice(std::string_view title, std::string_view source_text) {
  std::string combined;
  combined.reserve(title.size() + 1 + source_text.size());
  // The line feed keeps a match from spanning the end of the title and the start of the source
  // text.
  combined.append(title).append("\n").append(source_text);
  return combined.find(kInvoiceMarker) != std::string::npos ||
         ascii_lower(combined).find(kInvoiceMarkerAscii) != std::string::npos;
}

// Removes the code fences a model sometimes wraps its answer in. Plain prefix
// and suffix removal: "```json" first, then bare "```" at either end.
std::string_view strip_code_fences(std::string_view s) {
  // Trimming first lets fences that follow white space be found. "```json" is removed before bare
  // fences so that "json" is not left behind, and the final trim drops the white space that was
  // inside the fences.
  s = text::trim(s);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with("```")) s.remove_prefix(3);
  while (s.ends_with("```")) s.remove_suffix(3);
  return text::trim(s);
}

std::expected<std::string, std::string> read_string_field(const json& item, std::string_view key,
                                                          std::string_view where) {
  const auto it = item.find(key);
  if (it == item.end()) return std::unexpected(std::string(where) + ": missing field `" + std::string(key) + "`");
  if (!it->is_string()) {
    return std::unexpected(std::string(where) + "." + std::string(key) + ": expected a string, found " + it->dump());
  }
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_due_hint(const json& item, std::string_view where) {
  const auto it = item.find("dueHint");
  // An absent or null hint gives nullopt. Any other non-string value is an error.
  if (it == item.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(std::string(where) + ".dueHint: expected a string or null, found " + it->dump());
  }
  return it->get<std::string>();
}

std::expected<std::uint8_t, std::string> read_agent_assist_score(const json& item, std::string_view where) {
  const auto it = item.find("agentAssistScore");
  if (it == item.end()) return std::unexpected(std::string(where) + ": missing field `agentAssistScore`");
  // Floats are refused even when whole (90.0): the field is an integer.
  if (it->is_number_unsigned()) {
    // A parsed non-negative integer is stored as unsigned, so this branch handles it. Values above
    // 255, such as 300, fall through to the error.
    const auto value = it->get<std::uint64_t>();
    if (value <= 255) return static_cast<std::uint8_t>(value);
  } else if (it->is_number_integer()) {
    // Reached for negative integers. Those are all rejected, so -1 gets the same error as 300.
    const auto value = it->get<std::int64_t>();
    if (value >= 0 && value <= 255) return static_cast<std::uint8_t>(value);
  }
  return std::unexpected(std::string(where) + ".agentAssistScore: expected an integer from 0 to 255, found " +
                         it->dump());
}

std::expected<ExtractedTodoDraft, std::string> read_extracted_draft(const json& item, std::string_view where) {
  // A non-object item is rejected before any field lookup, and its dump is included in the
  // message.
  if (!item.is_object()) return std::unexpected(std::string(where) + ": expected an object, found " + item.dump());
  auto title = read_string_field(item, "title", where);
  if (!title) return std::unexpected(std::move(title.error()));
  auto source_text = read_string_field(item, "sourceText", where);
  if (!source_text) return std::unexpected(std::move(source_text.error()));
  auto due_hint = read_due_hint(item, where);
  if (!due_hint) return std::unexpected(std::move(due_hint.error()));
  const auto score = read_agent_assist_score(item, where);
  if (!score) return std::unexpected(score.error());
  return ExtractedTodoDraft{std::move(*title), std::move(*source_text), std::move(*due_hint), *score};
}

// Reads the whole answer before anything is kept, so a malformed item anywhere
// in the list (even past the twelfth) rejects the answer.
std::expected<std::vector<ExtractedTodoDraft>, std::string> read_draft_list(std::string_view cleaned) {
  // Parse failures throw, and the library's message becomes the error text.
  json root;
  try {
    root = json::parse(cleaned);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!root.is_object()) return std::unexpected("expected an object with `todos`, found " + root.dump());
  const auto todos = root.find("todos");
  if (todos == root.end()) return std::unexpected(std::string("missing field `todos`"));
  if (!todos->is_array()) return std::unexpected("todos: expected an array, found " + todos->dump());
  std::vector<ExtractedTodoDraft> items;
  items.reserve(todos->size());
  for (std::size_t i = 0; i < todos->size(); ++i) {
    auto item = read_extracted_draft((*todos)[i], "todos[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Splits at runs of Unicode white space and joins the non-empty parts with one
// space. Invalid bytes come out as U+FFFD so that every fallback draft is valid
// UTF-8 and can be serialised.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const text::DecodedCodePoint d = text::decode_at(s, pos);
    if (d.valid && text::is_white_space(d.code_point)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      if (d.valid) {
        out.append(s.substr(pos, d.length));
      } else {
        // Each invalid byte becomes the three-byte U+FFFD.
        text::append_utf8(out, text::kReplacementCharacter);
      }
    }
    pos += d.length;
  }
  return out;
}

template <std::size_t N>
std::string_view remove_first_prefix(std::string_view s, const std::array<std::string_view, N>& prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (s.starts_with(prefix)) return text::trim_start(s.substr(prefix.size()));
  }
  return s;
}

bool ends_fallback_segment(char32_t cp) {
  // Full-width and ASCII "!" and "?" both end a segment, as does a line feed. An ASCII "." does
  // not.
  return cp == U'。' || cp == U'！' || cp == U'？' || cp == U'\n' || cp == U'!' || cp == U'?';
}

}  // namespace

// ordered_json keeps insertion order, so the keys come out in the order they are assigned here. An
// absent hint becomes null, and the score becomes a JSON integer.
ordered_json to_json(const TodoDraft& draft) {
  ordered_json steps = ordered_json::array();
  for (const TodoExecutionStep& s : draft.execution_steps) {
    ordered_json entry;
    entry["id"] = s.id;
    entry["title"] = s.title;
    steps.push_back(std::move(entry));
  }
  ordered_json out;
  out["title"] = draft.title;
  out["sourceText"] = draft.source_text;
  out["dueHint"] = draft.due_hint ? ordered_json(*draft.due_hint) : ordered_json(nullptr);
  out["agentAssistScore"] = static_cast<unsigned>(draft.agent_assist_score);
  out["artifactKind"] = artifact_kind_name(draft.artifact_kind);
  out["executionSteps"] = std::move(steps);
  return out;
}

ordered_json to_json(const std::vector<TodoDraft>& drafts) {
  ordered_json out = ordered_json::array();
  for (const TodoDraft& draft : drafts) out.push_back(to_json(draft));
  return out;
}

TodoExecutionStep step(std::string_view id, std::string_view title) {
  return TodoExecutionStep{std::string(id), std::string(title)};
}

// The pieces are joined with line feeds, so each empty piece leaves a blank line. The transcript
// is inserted unchanged after "入力:", and the prompt ends at "出力:" with no final line feed.
std::string todo_extraction_prompt(std::string_view transcript) {
  // One piece per line, each kept whole so it reads exactly as the model receives it.
  // clang-format off
  const std::array<std::string_view, 22> pieces = {
      "あなたは会話メモから実行すべきTodoだけを抽出するアシスタントです。",
      "入力された日本語テキストから、話者がこれから行うべき具体的な作業だけをJSONで抽出してください。",
      "単なる雑談、背景説明、完了済み、不要な相槌、迷い、重複は省いてください。",
      "出力は todos プロパティを持つJSON objectだけにしてください。",
      "todos は title, sourceText, dueHint, agentAssistScore を持つオブジェクトの配列にしてください。",
      "title は短く、動詞で終わる自然な日本語にしてください。",
      "sourceText は元の書き起こしから、タスク遂行に必要な情報を落とさず保持してください。",
      "ただし sourceText には期限・時刻・日付など時間の情報を含めないでください。時間情報は dueHint にだけ入れてください。",
      "dueHint は「明日まで」「14時」「今週中」など入力に含まれる時間情報を、正規化せず発話に近い文字列で入れてください。時間情報がなければ null にしてください。",
      "agentAssistScore は、そのTodoをエージェントが実行まで支援できる度合いを0から100の整数で入れてください。",
      "ファイル作成、メール下書き、調査、請求書作成、文章作成、データ整理などは高くしてください。",
      "電話する、対面で会う、物理的に移動する、本人判断や本人の口頭対応が主なTodoは0から10にしてください。",
      "説明、見出し、Markdown、コードフェンスは絶対に返さないでください。",
      R"(Todoがない場合は {"todos":[]} を返してください。)",
      "",
      "例:",
      R"({"todos":[{"title":"田中さんへ見積書を送る","sourceText":"田中さんへ見積書を送って。添付は最新版のPDFで、件名は先週の打ち合わせの件にして。","dueHint":"明日の14時まで","agentAssistScore":90},{"title":"佐藤さんへお礼の電話をする","sourceText":"佐藤さんへお礼の電話をする","dueHint":null,"agentAssistScore":0}]})",
      "",
      "入力:",
      transcript,
      "",
      "出力:",
  };
  // clang-format on
  std::string prompt;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) prompt.push_back('\n');
    prompt.append(pieces[i]);
  }
  return prompt;
}

// Builds a "json_schema" response format in strict mode. additionalProperties is false and all
// four keys are required, so dueHint is made nullable with anyOf rather than left optional. The
// schema limits the score to 0–100, yet the reader still accepts up to 255 and the normaliser
// clamps it.
json todo_extraction_response_format() {
  const json item_schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"title", "sourceText", "dueHint", "agentAssistScore"})},
      {"properties",
       {
           {"title", {{"type", "string"}}},
           {"sourceText", {{"type", "string"}}},
           {"dueHint", {{"anyOf", json::array({{{"type", "string"}}, {{"type", "null"}}})}}},
           {"agentAssistScore", {{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}},
       }},
  };
  const json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"todos"})},
      {"properties", {{"todos", {{"type", "array"}, {"items", item_schema}}}}},
  };
  return {
      {"type", "json_schema"},
      {"json_schema", {{"name", "todo_draft_list"}, {"strict", true}, {"schema", schema}}},
  };
}

std::expected<std::vector<TodoDraft>, std::string> parse_todo_drafts(std::string_view model_text) {
  const std::string_view cleaned = strip_code_fences(model_text);
  auto items = read_draft_list(cleaned);
  if (!items) {
    // The error includes the text after fence removal, so the answer that failed can be seen.
    return std::unexpected("failed to parse todo draft JSON: " + items.error() + "; output=" + std::string(cleaned));
  }
  std::vector<TodoDraft> drafts;
  for (const ExtractedTodoDraft& item : *items) {
    // Items dropped by the normaliser do not count toward the limit, so a later valid item can
    // still fill a place.
    if (drafts.size() == kMaxDrafts) break;
    if (auto draft = normalize_extracted_todo_draft(item)) drafts.push_back(std::move(*draft));
  }
  return drafts;
}

std::optional<TodoDraft> normalize_extracted_todo_draft(const ExtractedTodoDraft& item) {
  const std::string_view title = text::trim(item.title);
  const std::string_view source_text = text::trim(item.source_text);
  // Emptiness is checked after trimming, so an item whose title or source text is only white space
  // is dropped.
  if (title.empty() || source_text.empty()) return std::nullopt;

  TodoDraft draft;
  // The cut text is not trimmed again, so a cut that lands just after inner white space keeps it
  // at the end.
  draft.title = std::string(text::take_code_points(title, kMaxTitleCodePoints));
  draft.source_text = std::string(text::take_code_points(source_text, kMaxSourceTextCodePoints));
  if (item.due_hint) {
    const std::string_view hint = text::trim(*item.due_hint);
    // A blank hint becomes nullopt rather than an empty string.
    if (!hint.empty()) draft.due_hint = std::string(text::take_code_points(hint, kMaxDueHintCodePoints));
  }
  // For example, a score of 150 becomes 100, while 90 is unchanged.
  draft.agent_assist_score = std::min(item.agent_assist_score, kMaxAgentAssistScore);
  // The check uses the cut texts, so a marker that lies past the 600th source code point is not
  // seen.
  if (is_invoice(draft.title, draft.source_text)) {
    draft.artifact_kind = ArtifactKind::invoice;
    draft.execution_steps = invoice_execution_steps();
  }
  return draft;
}

void push_fallback_item(std::vector<std::string>& items, std::string_view segment) {
  // Collapsing first means the prefixes are compared against text with single spaces and no
  // invalid bytes.
  const std::string collapsed = collapse_white_space(segment);
  std::string_view rest = text::trim_start(collapsed);
  // Filler before label: 「えっと todo: 買い物」 loses both, 「todo: えっと 買い物」 only the label.
  rest = remove_first_prefix(rest, kFillerWords);
  rest = remove_first_prefix(rest, kTaskLabels);
  rest = text::trim(rest);
  // Empty segments are dropped, such as those between two sentence ends in a row.
  if (!rest.empty()) items.emplace_back(rest);
}

std::vector<TodoDraft> fallback_todo_drafts(std::string_view transcript) {
  // Every item left after cleaning is non-blank and so becomes a draft; once
  // twelve items exist the rest of the transcript cannot change the result.
  const std::size_t total_code_points = text::code_point_count(transcript);
  // The total is counted up front so that the number of code points after each comma is known
  // while walking.
  std::vector<std::string> items;
  std::size_t segment_start = 0;
  std::size_t index = 0;
  std::size_t pos = 0;
  while (pos < transcript.size() && items.size() < kMaxDrafts) {
    const text::DecodedCodePoint d = text::decode_at(transcript, pos);
    // Worked example: in a transcript of 10 code points, a "、" at index 1 has 8 code points after
    // it. Since 8 > 7, it splits.
    const std::size_t following = total_code_points - index - 1;
    // Only validly decoded code points can end a segment. An invalid byte never does.
    const bool ends_segment = d.valid && (ends_fallback_segment(d.code_point) ||
                                          (d.code_point == U'、' && following > kCommaSplitMinFollowing));
    if (ends_segment) {
      push_fallback_item(items, transcript.substr(segment_start, pos - segment_start));
      // The delimiter itself is left out of both the segment before it and the one after.
      segment_start = pos + d.length;
    }
    pos += d.length;
    ++index;
  }
  // The tail after the last delimiter becomes an item only while there is still room below the
  // limit.
  if (items.size() < kMaxDrafts) push_fallback_item(items, transcript.substr(segment_start));

  std::vector<TodoDraft> drafts;
  for (const std::string& item : items) {
    if (drafts.size() == kMaxDrafts) break;
    // The cleaned segment serves as both title and source text, which are then cut to 120 and 600
    // code points. The hint is left empty.
    const ExtractedTodoDraft extracted{item, item, std::nullopt, kFallbackAgentAssistScore};
    if (auto draft = normalize_extracted_todo_draft(extracted)) drafts.push_back(std::move(*draft));
  }
  return drafts;
}

}  // namespace velmora::todo
