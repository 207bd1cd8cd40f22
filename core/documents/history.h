#pragma once
// Document history: checkpoints of the documents folder kept by `jj` in a
// repository inside that folder (documents/.jj), the changes that touched one
// document, and restoring a document's content from one of them.
//
// Command lines, run in the documents folder with the document's path
// relative to it ("notes.md"):
//   jj git init .                      first checkpoint only
//   jj file track {path}               outcome ignored
//   jj describe -m {message}
//   jj log -r @ --no-graph --color never -T change_id.short()
//   jj new
//   jj log --no-graph --color never -n 24 -T {id TAB first line} -- {path}
//   jj file show -r {id} {path}

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/records.h"
#include "core/env/project.h"
#include "domain/document.h"

namespace velmora {

// `document_create_history_checkpoint`: labels the current state of the
// documents folder with `message` (trimmed; "Save document {relative path}"
// when absent or blank) and starts a new change on top. Returns the labelled
// change's id, or nullopt when `jj` prints none.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> document_create_history_checkpoint(
    const ProjectPaths& paths, std::string_view relative_path, const std::optional<std::string>& message);

// `document_history`: at most 24 described changes that touched the document,
// newest first; empty without running anything when there is no repository.
[[nodiscard]] std::expected<std::vector<document::HistoryEntry>, std::string> document_history(
    const ProjectPaths& paths, std::string_view relative_path);

// `document_restore_history`: writes the document's content at the change
// over the working file (through a temporary file, so a failure leaves the old
// file whole) and returns it with its summary. The id is checked before
// anything runs ("history id is invalid").
[[nodiscard]] std::expected<DocumentReadResult, std::string> document_restore_history(
    const ProjectPaths& paths, const DocumentRestoreHistoryRequest& request);

}  // namespace velmora
