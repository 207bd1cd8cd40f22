#pragma once
// The document records that cross the command boundary, as JSON:
//
//   DocumentSummary     {"id", "title", "relativePath", "layout", "status",
//                        "updatedAt": string|null, "latestHistoryId": string|null}
//   DocumentReadResult  {"summary": DocumentSummary, "markdown"}
//   DocumentSaveResult  {"summary": DocumentSummary, "latestHistoryId": string|null}
//   DocumentHistoryEntry {"id", "description"}
//   DocumentPatchResult {"patch"}
//
// and the argument objects the page sends:
//
//   DocumentExportFilePayload      {"fileName", "contentBase64"}
//   DocumentRestoreHistoryRequest  {"relativePath", "historyId"}
//   DocumentPatchRequest           {"selectedMarkdown", "instruction"}
//
// Output keys keep this order. The decoders fail with the reader's wording
// ("missing field `historyId`", "invalid type: ..., expected a string").

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/document.h"

namespace velmora {

using Json = nlohmann::ordered_json;

struct DocumentSummary {
  std::string id;
  std::string title;
  std::string relative_path;
  std::string layout;
  std::string status;
  std::optional<std::string> updated_at;         // whole seconds since the epoch, in decimal
  std::optional<std::string> latest_history_id;  // newest history change of the file
  friend bool operator==(const DocumentSummary&, const DocumentSummary&) = default;
};

struct DocumentReadResult {
  DocumentSummary summary;
  std::string markdown;
};

struct DocumentSaveResult {
  DocumentSummary summary;
};

struct DocumentPatchResult {
  std::string patch;
};

struct DocumentExportFilePayload {
  std::string file_name;
  std::string content_base64;
};

struct DocumentRestoreHistoryRequest {
  std::string relative_path;
  std::string history_id;
};

struct DocumentPatchRequest {
  std::string selected_markdown;
  std::string instruction;
};

[[nodiscard]] Json to_json(const DocumentSummary& summary);
[[nodiscard]] Json to_json(const std::vector<DocumentSummary>& summaries);
[[nodiscard]] Json to_json(const DocumentReadResult& result);
[[nodiscard]] Json to_json(const DocumentSaveResult& result);
[[nodiscard]] Json to_json(const std::vector<document::HistoryEntry>& entries);
[[nodiscard]] Json to_json(const DocumentPatchResult& result);

// Command-argument decoders (found by argument-dependent lookup).
[[nodiscard]] std::expected<DocumentExportFilePayload, std::string> decode_command_arg(
    const Json& value, std::type_identity<DocumentExportFilePayload>);
[[nodiscard]] std::expected<DocumentRestoreHistoryRequest, std::string> decode_command_arg(
    const Json& value, std::type_identity<DocumentRestoreHistoryRequest>);
[[nodiscard]] std::expected<DocumentPatchRequest, std::string> decode_command_arg(
    const Json& value, std::type_identity<DocumentPatchRequest>);

}  // namespace velmora
