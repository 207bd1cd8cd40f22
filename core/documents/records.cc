/*
 * Converts document records to ordered JSON for the command boundary and decodes the three request
 * objects. Encoders build each object key by key, so the output follows insertion order. Decoders
 * fill a default-built struct through read_required_strings, which pairs each JSON key with the
 * field it writes, and they pass its error text on unchanged.
 */
#include "core/documents/records.h"

#include <utility>

#include "domain/json_decode.h"

namespace velmora {

namespace {

// An absent value becomes JSON null and not a missing key, so "updatedAt" and "latestHistoryId"
// are always present.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json to_json(const DocumentSummary& summary) {
  Json out = Json::object();
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["relativePath"] = summary.relative_path;
  out["layout"] = summary.layout;
  out["status"] = summary.status;
  out["updatedAt"] = optional_text(summary.updated_at);
  // A document without a known history change gets null here.
  out["latestHistoryId"] = optional_text(summary.latest_history_id);
  return out;
}

Json to_json(const std::vector<DocumentSummary>& summaries) {
  Json out = Json::array();
  for (const auto& summary : summaries) out.push_back(to_json(summary));
  return out;
}

Json to_json(const DocumentReadResult& result) {
  Json out = Json::object();
  out["summary"] = to_json(result.summary);
  out["markdown"] = result.markdown;
  return out;
}

Json to_json(const DocumentSaveResult& result) {
  Json out = Json::object();
  out["summary"] = to_json(result.summary);
  // The id is repeated at the top level next to the copy inside "summary"; both come from the same
  // field.
  out["latestHistoryId"] = optional_text(result.summary.latest_history_id);
  return out;
}

// Each entry becomes an object with "id" and "description"; an empty vector gives [].
Json to_json(const std::vector<document::HistoryEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    item["id"] = entry.id;
    item["description"] = entry.description;
    out.push_back(std::move(item));
  }
  return out;
}

Json to_json(const DocumentPatchResult& result) {
  Json out = Json::object();
  out["patch"] = result.patch;
  return out;
}

std::expected<DocumentExportFilePayload, std::string> decode_command_arg(
    const Json& value, std::type_identity<DocumentExportFilePayload>) {
  DocumentExportFilePayload payload;
  // Both keys must be present strings. Any failure ends the decode and returns only the error,
  // with no partly filled payload.
  if (auto read = json_decode::read_required_strings(
          value, "DocumentExportFilePayload",
          {{"fileName", &payload.file_name}, {"contentBase64", &payload.content_base64}});
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return payload;
}

std::expected<DocumentRestoreHistoryRequest, std::string> decode_command_arg(
    const Json& value, std::type_identity<DocumentRestoreHistoryRequest>) {
  DocumentRestoreHistoryRequest request;
  // Same pattern: the history id is taken as given, and trimming and validation happen later in
  // document_restore_history.
  if (auto read = json_decode::read_required_strings(
          value, "DocumentRestoreHistoryRequest",
          {{"relativePath", &request.relative_path}, {"historyId", &request.history_id}});
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return request;
}

std::expected<DocumentPatchRequest, std::string> decode_command_arg(const Json& value,
                                                                    std::type_identity<DocumentPatchRequest>) {
  DocumentPatchRequest request;
  // Both fields are required, even though either may be an empty string.
  if (auto read = json_decode::read_required_strings(
          value, "DocumentPatchRequest",
          {{"selectedMarkdown", &request.selected_markdown}, {"instruction", &request.instruction}});
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return request;
}

}  // namespace velmora
