#pragma once
// The document store: Markdown files in the project's documents folder,
// listed, read and saved by their relative path ("documents/notes.md"), and
// exported copies written where the user finds them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/records.h"
#include "core/env/project.h"

namespace velmora {

// {project}/documents
[[nodiscard]] std::filesystem::path documents_dir(const std::filesystem::path& project_dir);

// The file a relative document path names: the project directory joined with
// the path as given, once the path passes the rules of
// document::document_path_components (whose error texts it returns).
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_document_path(
    const std::filesystem::path& project_dir, std::string_view relative_path);

// The "/"-separated path of `absolute` below the project directory, decoded
// leniently; "failed to normalize document path: prefix not found" when it is
// not below it.
[[nodiscard]] std::expected<std::string, std::string> path_to_relative(const std::filesystem::path& project_dir,
                                                                       const std::filesystem::path& absolute);

// The summary of the file at project directory + `relative_path` with the
// given content: front matter and heading, its modification time and, when
// documents/.jj exists, its newest history id (one `jj` run).
[[nodiscard]] DocumentSummary summary_from_markdown(const std::filesystem::path& project_dir,
                                                    std::string_view relative_path, std::string_view markdown);

// `document_list`: creates the documents folder and the welcome document when
// missing, and returns the summaries of its *.md files (no subfolders),
// sorted by title bytes (stable).
[[nodiscard]] std::expected<std::vector<DocumentSummary>, std::string> document_list(const ProjectPaths& paths);

// `document_read`
[[nodiscard]] std::expected<DocumentReadResult, std::string> document_read(const ProjectPaths& paths,
                                                                          std::string_view relative_path);

// `document_save`: writes the Markdown exactly as given through a temporary
// file renamed over the old one, so a failed save leaves the old file whole.
[[nodiscard]] std::expected<DocumentSaveResult, std::string> document_save(const ProjectPaths& paths,
                                                                          std::string_view relative_path,
                                                                          std::string_view markdown);

// `document_save_export_file`: writes the decoded bytes to
// $HOME/Downloads/velmora/{name} ({project}/saved-documents without HOME) and
// returns the written file's path.
[[nodiscard]] std::expected<std::string, std::string> document_save_export_file(
    const ProjectPaths& paths, const DocumentExportFilePayload& payload);

// The text added to a write failure when the file that was there is still
// intact.
inline constexpr std::string_view kPreviousVersionKept = "; the previous version was kept";

}  // namespace velmora
