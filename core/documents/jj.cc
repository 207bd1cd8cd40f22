/*
 * Wraps runs of jj in the documents folder. start_jj only builds and runs the process, run_jj adds
 * the shared failure wording, and latest_history_id turns any failure into nullopt. Error output
 * is stdout followed by stderr.
 */
#include "core/documents/jj.h"

#include "core/process/output_text.h"

namespace velmora {

namespace {

// Joins with single spaces and no quoting, e.g. {"describe", "-m", "y"} gives "describe -m y", so
// error texts read like a command line.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text.push_back(' ');
    text.append(arg);
  }
  return text;
}

}  // namespace

std::string command_output_text(const ProcessOutput& output) {
  return lossy_utf8(output.stdout_bytes) + lossy_utf8(output.stderr_bytes);
}

std::expected<ProcessOutput, std::string> start_jj(const std::filesystem::path& documents_dir,
                                                   const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "jj";
  spec.args = args;
  spec.working_dir = documents_dir;
  return run_and_capture(std::move(spec));
}

std::expected<ProcessOutput, std::string> run_jj(const std::filesystem::path& documents_dir,
                                                 const std::vector<std::string>& args) {
  auto output = start_jj(documents_dir, args);
  if (!output) return std::unexpected("failed to run jj " + joined(args) + ": " + output.error());
  if (!output->status.success()) {
    return std::unexpected("jj " + joined(args) + " failed: " + trimmed_output(command_output_text(*output)));
  }
  return output;
}

std::optional<std::string> latest_history_id(const std::filesystem::path& documents_dir,
                                             std::string_view history_path) {
  auto output = start_jj(documents_dir, {"log", "--no-graph", "--color", "never", "-n", "1", "-T",
                                         "change_id.short()", "--", std::string(history_path)});
  // Failing to start and exiting without success are treated alike; either way the caller gets no
  // id.
  if (!output || !output->status.success()) return std::nullopt;
  std::string id = trimmed_output(output->stdout_bytes);
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace velmora
