#pragma once
// Model-assisted editing: the model is asked for exact text replacements in
// the selection, which are applied here and returned as a line patch.

#include <expected>
#include <string>

#include "core/documents/records.h"
#include "core/env/project.h"
#include "core/log/voice_log.h"

namespace velmora {

// The body of `document_generate_patch`. Reads and writes no files. Writes
// one line "document_edit_operations: replacements=.., applied=.., missed=..,
// changed=.." to the console when the model answered with replacements.
// Blocks for up to the model call's time limit; run it on the blocking pool.
[[nodiscard]] std::expected<DocumentPatchResult, std::string> document_generate_patch_blocking(
    const ProjectPaths& paths, const VoiceLog& log, const DocumentPatchRequest& request);

}  // namespace velmora
