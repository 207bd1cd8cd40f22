#pragma once
// Runs of the version-control tool `jj`, which keeps the documents' history in
// a repository inside the documents folder. The core never reads the
// repository itself: every history operation is a run of `jj`, found on the
// search path, with the documents folder as working directory, and its output
// is read as text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process/child_process.h"

namespace velmora {

// A finished run's standard output followed directly by its standard error,
// each decoded leniently as UTF-8.
[[nodiscard]] std::string command_output_text(const ProcessOutput& output);

// Runs `jj` and waits for it. `args` always name their operation first.
[[nodiscard]] std::expected<ProcessOutput, std::string> start_jj(const std::filesystem::path& documents_dir,
                                                                 const std::vector<std::string>& args);

// Runs `jj` and requires success: "failed to run jj {args}: {error}" when it
// cannot start, "jj {args} failed: {output, trimmed}" when it exits without
// success, the arguments joined with single spaces.
[[nodiscard]] std::expected<ProcessOutput, std::string> run_jj(const std::filesystem::path& documents_dir,
                                                               const std::vector<std::string>& args);

// The short change id of the newest change that touched `history_path`
// (relative to the documents folder); nullopt on any failure or when the tool
// prints nothing.
[[nodiscard]] std::optional<std::string> latest_history_id(const std::filesystem::path& documents_dir,
                                                           std::string_view history_path);

}  // namespace velmora
