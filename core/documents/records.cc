#include "core/documents/records.h"

#include <utility>

#include "domain/json_decode.h"

namespace velmora {

namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Reads the named string fields of an argument object, in order.
template <std::size_t N>
std::expected<void, std::string> read_strings(const Json& value, std::string_view record,
                                              const std::pair<const char*, std::string*> (&fields)[N]) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct " + std::string(record)));
  for (const auto& [key, field] : fields) {
    auto text = json_decode::required_string(value, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return {};
}

}  // namespace

Json to_json(const DocumentSummary& summary) {
  Json out = Json::object();
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["relativePath"] = summary.relative_path;
  out["layout"] = summary.layout;
  out["status"] = summary.status;
  out["updatedAt"] = optional_text(summary.updated_at);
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
  out["latestHistoryId"] = optional_text(result.summary.latest_history_id);
  return out;
}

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
  const std::pair<const char*, std::string*> fields[] = {{"fileName", &payload.file_name},
                                                         {"contentBase64", &payload.content_base64}};
  if (auto read = read_strings(value, "DocumentExportFilePayload", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return payload;
}

std::expected<DocumentRestoreHistoryRequest, std::string> decode_command_arg(
    const Json& value, std::type_identity<DocumentRestoreHistoryRequest>) {
  DocumentRestoreHistoryRequest request;
  const std::pair<const char*, std::string*> fields[] = {{"relativePath", &request.relative_path},
                                                         {"historyId", &request.history_id}};
  if (auto read = read_strings(value, "DocumentRestoreHistoryRequest", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return request;
}

std::expected<DocumentPatchRequest, std::string> decode_command_arg(const Json& value,
                                                                    std::type_identity<DocumentPatchRequest>) {
  DocumentPatchRequest request;
  const std::pair<const char*, std::string*> fields[] = {{"selectedMarkdown", &request.selected_markdown},
                                                         {"instruction", &request.instruction}};
  if (auto read = read_strings(value, "DocumentPatchRequest", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return request;
}

}  // namespace velmora
