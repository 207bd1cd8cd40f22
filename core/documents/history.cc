/*
 * Keeps document history by running jj in the documents folder. Each public function first turns
 * the caller's relative path into a checked target, then runs jj steps in a fixed order and maps
 * their outcome to a result or an error text. A checkpoint creates the folder and repository when
 * needed, tracks the file, describes the working change, reads its id and starts a new change.
 * History lists the log lines for the file. Restore reads the file's bytes at a change, writes
 * them only when they differ, and reads the file back for its summary.
 */
#include "core/documents/history.h"

#include <sys/stat.h>

#include "core/documents/files.h"
#include "core/documents/jj.h"
#include "core/documents/store.h"
#include "core/process/output_text.h"
#include "domain/text.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// The jj template for one log line is the short change id, a tab, then the description's first
// line; parse_history_log reads lines of this shape.
constexpr std::string_view kLogEntryTemplate = R"(change_id.short() ++ "\t" ++ description.first_line() ++ "\n")";
// Kept as text because it is passed straight through as a jj argument.
constexpr std::string_view kMaxEntries = "24";

// The three forms of one document path: the file operations use the absolute one and jj uses the
// one relative to the documents folder.
struct DocumentTarget {
  fs::path file;             // absolute
  std::string relative;      // "documents/notes.md"
  std::string history_path;  // "notes.md"
};

// Each step's error is passed on unchanged, so a path error such as "absolute document paths are
// not allowed" reaches the caller before any command runs.
std::expected<DocumentTarget, std::string> target_of(const ProjectPaths& paths, std::string_view relative_path) {
  auto file = resolve_document_path(paths.project_dir, relative_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto relative = path_to_relative(paths.project_dir, *file);
  if (!relative) return std::unexpected(std::move(relative.error()));
  auto history_path = document::document_history_relative_path(*relative);
  if (!history_path) return std::unexpected(std::move(history_path.error()));
  return DocumentTarget{std::move(*file), std::move(*relative), std::move(*history_path)};
}

// Only the presence of documents/.jj is checked; any stat failure counts as no repository.
bool has_repository(const fs::path& documents) {
  struct stat st {};
  return ::stat((documents / ".jj").c_str(), &st) == 0;
}

// A log run with its own wording: "failed to run jj log: ..." and "jj log
// failed: ...".
std::expected<std::string, std::string> jj_log(const fs::path& documents, const std::vector<std::string>& args) {
  auto output = start_jj(documents, args);
  if (!output) return std::unexpected("failed to run jj log: " + output.error());
  if (!output->status.success()) {
    return std::unexpected("jj log failed: " + trimmed_output(command_output_text(*output)));
  }
  return std::move(output->stdout_bytes);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> document_create_history_checkpoint(
    const ProjectPaths& paths, std::string_view relative_path, const std::optional<std::string>& message) {
  auto target = target_of(paths, relative_path);
  if (!target) return std::unexpected(std::move(target.error()));
  // A blank message falls back to the default, e.g. "  " trims to empty and becomes "Save document
  // documents/notes.md".
  std::string description = message ? std::string(text::trim(*message)) : std::string();
  if (description.empty()) description = "Save document " + target->relative;

  const fs::path documents = documents_dir(paths.project_dir);
  if (auto created = create_dir_all(documents); !created) {
    return std::unexpected("failed to create document history directory " + documents.string() + ": " +
                           created.error());
  }
  // jj git init runs only when there is no repository yet, so later checkpoints skip it.
  if (!has_repository(documents)) {
    if (auto init = run_jj(documents, {"git", "init", "."}); !init) return std::unexpected(std::move(init.error()));
  }
  // A file that is already tracked, or is missing, does not stop a checkpoint.
  (void)run_jj(documents, {"file", "track", target->history_path});
  if (auto described = run_jj(documents, {"describe", "-m", description}); !described) {
    return std::unexpected(std::move(described.error()));
  }
  // The id is read after describe and before new, so it names the described change and not the
  // fresh empty one.
  auto log = jj_log(documents, {"log", "-r", "@", "--no-graph", "--color", "never", "-T", "change_id.short()"});
  if (!log) return std::unexpected(std::move(log.error()));
  std::string id = trimmed_output(*log);
  // new still runs when the id came out empty, so later edits land in a new change either way.
  if (auto started = run_jj(documents, {"new"}); !started) return std::unexpected(std::move(started.error()));
  if (id.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(id));
}

std::expected<std::vector<document::HistoryEntry>, std::string> document_history(const ProjectPaths& paths,
                                                                                 std::string_view relative_path) {
  auto target = target_of(paths, relative_path);
  if (!target) return std::unexpected(std::move(target.error()));
  const fs::path documents = documents_dir(paths.project_dir);
  // With no repository there is no history, and jj is not run at all.
  if (!has_repository(documents)) return std::vector<document::HistoryEntry>{};
  auto log = jj_log(documents, {"log", "--no-graph", "--color", "never", "-n", std::string(kMaxEntries), "-T",
                                std::string(kLogEntryTemplate), "--", target->history_path});
  if (!log) return std::unexpected(std::move(log.error()));
  // Decoded leniently, so a stray byte in a description can't fail the whole listing.
  return document::parse_history_log(lossy_utf8(*log));
}

std::expected<DocumentReadResult, std::string> document_restore_history(const ProjectPaths& paths,
                                                                         const DocumentRestoreHistoryRequest& request) {
  auto target = target_of(paths, request.relative_path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string history_id(text::trim(request.history_id));
  // Checked after trimming and before any jj run; the id then goes to jj as an argument of its
  // own.
  if (!document::is_valid_history_id(history_id)) return std::unexpected(std::string("history id is invalid"));

  const fs::path documents = documents_dir(paths.project_dir);
  auto shown = start_jj(documents, {"file", "show", "-r", history_id, target->history_path});
  if (!shown) return std::unexpected("failed to run jj file show: " + shown.error());
  if (!shown->status.success()) {
    return std::unexpected("jj file show failed: " + trimmed_output(command_output_text(*shown)));
  }
  std::string restored = std::move(shown->stdout_bytes);
  // Checked before the working file is touched, so content that isn't UTF-8 leaves the file as it
  // was.
  if (auto invalid = document::first_invalid_utf8(restored)) {
    return std::unexpected("restored document is not valid UTF-8: invalid utf-8 sequence from index " +
                           std::to_string(*invalid));
  }

  auto current = read_file_bytes(target->file);
  // A failed read, such as a missing file, also leads to a write. Equal content skips the write,
  // so the file keeps its inode.
  if (!current || *current != restored) {
    const bool had_file = current.has_value();
    // The parent folder is created first because the document may sit in a subfolder that no
    // longer exists; replace_file runs only if that worked.
    auto written = create_dir_all(target->file.parent_path());
    if (written) written = replace_file(target->file, restored);
    if (!written) {
      std::string error =
          "failed to restore document " + target->file.string() + " from history: " + written.error();
      // The note is added only when a file existed, since replace_file leaves the old file whole
      // on failure.
      if (had_file) error.append(kPreviousVersionKept);
      return std::unexpected(std::move(error));
    }
  }

  // The summary is built from the file read back from disk, not from the restored bytes in memory.
  auto markdown = read_text_file(target->file);
  if (!markdown) {
    return std::unexpected("failed to read restored document " + target->file.string() + ": " + markdown.error());
  }
  DocumentSummary summary = summary_from_markdown(paths.project_dir, target->relative, *markdown);
  // Overrides whatever summary_from_markdown set, so the result names the change that was
  // restored.
  summary.latest_history_id = history_id;
  return DocumentReadResult{std::move(summary), std::move(*markdown)};
}

}  // namespace velmora
