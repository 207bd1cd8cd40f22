#pragma once
// The body of the `extract_todos` command: todo drafts from a transcript,
// through the model when it answers usably and the local parser otherwise.

#include <string_view>
#include <vector>

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "domain/todo.h"

namespace velmora {

// Returns at most 12 drafts. Blank text gives an empty list without loading
// anything. Never fails: a model or parse failure is written to the voice log
// and the fallback parser's drafts are returned. Blocks for up to the model
// call's time limit; run it on the blocking pool.
[[nodiscard]] std::vector<todo::TodoDraft> extract_todos_blocking(const ProjectPaths& paths, const VoiceLog& log,
                                                                  std::string_view text);

}  // namespace velmora
