/*
 * Keeps the project's Markdown documents as files below {project}/documents and turns each file
 * into a DocumentSummary. Relative paths are checked and joined by resolve_document_path; after a
 * read or write, summary_of_read_file maps the absolute file back to its relative form with
 * path_to_relative and builds the summary from the content, the file's modification seconds and,
 * when documents/.jj exists, latest_history_id. document_list first makes sure the folder and the
 * welcome document exist, then summarizes every top-level .md file, and any single failure fails
 * the whole call. Exports follow their own name rules and write decoded bytes into a folder chosen
 * from HOME.
 */
#include "core/documents/store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/documents/files.h"
#include "core/documents/jj.h"
#include "core/process/child_process.h"
#include "core/process/output_text.h"
#include "core/speech/base64.h"
#include "domain/document.h"
#include "domain/text.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Written with document::kWelcomeMarkdown by document_list only when no file of this name exists
// in the documents folder.
constexpr std::string_view kWelcomeFile = "welcome.md";

// The components of a path string without empty and "." ones.
std::vector<std::string_view> plain_components(std::string_view path) {
  // The views point into `path`, so the string must outlive the result; path_to_relative keeps
  // both texts alive in locals for this reason.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The `<=` lets the loop take the part after the last slash: for "/a//b/" the parts are "", "a",
  // "", "b", "" and only "a" and "b" are kept, so a leading slash leaves no trace and ".." is kept
  // as an ordinary part.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    // Steps past the slash; after the final part this is size + 1, which ends the loop.
    start = end + 1;
  }
  return parts;
}

// Whole seconds of the modification time as decimal text, or nullopt when stat fails or the time
// lies before the epoch, so the summary's updated_at is left empty rather than failing the call.
std::optional<std::string> modified_seconds(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return std::to_string(st.st_mtim.tv_sec);
}

// Any stat success counts, so a directory at the path also exists; a stat failure for any reason
// counts as missing.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

DocumentSummary summary_of_file(const fs::path& project_dir, const fs::path& file, std::string relative_path,
                                std::string_view markdown) {
  std::string name = file.filename().string();
  std::string_view stem = document::file_stem(name);
  // A stem that is not valid UTF-8 is passed as nullopt, leaving the id to document::summary_text
  // without a file-name stem.
  auto text = document::summary_text(
      document::is_valid_utf8(stem) ? std::optional<std::string_view>(stem) : std::nullopt, markdown);

  DocumentSummary summary;
  summary.id = std::move(text.id);
  summary.title = std::move(text.title);
  summary.layout = std::move(text.layout);
  summary.status = std::move(text.status);
  summary.updated_at = modified_seconds(file);
  const fs::path documents = documents_dir(project_dir);
  // The history lookup runs only when documents/.jj exists and only for paths
  // document_history_relative_path accepts; otherwise latest_history_id keeps its default.
  if (path_exists(documents / ".jj")) {
    if (auto history_path = document::document_history_relative_path(relative_path)) {
      summary.latest_history_id = latest_history_id(documents, *history_path);
    }
  }
  // relative_path is moved in only now, after it has served the history lookup above.
  summary.relative_path = std::move(relative_path);
  return summary;
}

// Used after a file has been read or written by absolute path, so the stored relative path is the
// normalized one: a request for "documents//./plans/q1.md" yields "documents/plans/q1.md".
std::expected<DocumentSummary, std::string> summary_of_read_file(const fs::path& project_dir, const fs::path& file,
                                                                 std::string_view markdown) {
  auto relative = path_to_relative(project_dir, file);
  if (!relative) return std::unexpected(std::move(relative.error()));
  return summary_of_file(project_dir, file, std::move(*relative), markdown);
}

// Empty when HOME is unset; a set but blank value is returned as is and judged by the caller.
std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

}  // namespace

fs::path documents_dir(const fs::path& project_dir) { return project_dir / "documents"; }

std::expected<fs::path, std::string> resolve_document_path(const fs::path& project_dir,
                                                           std::string_view relative_path) {
  // The path is checked and split in one step; the error texts are returned unchanged, and nothing
  // on disk is touched before this passes.
  auto components = document::document_path_components(relative_path);
  if (!components) return std::unexpected(std::move(components.error()));
  // The checked components name the same file as the path as given, without
  // its empty and "." parts.
  fs::path resolved = project_dir;
  for (const auto& component : *components) resolved /= component;
  return resolved;
}

// Works on the path texts alone, with no filesystem access. For project "/p" and file
// "/p/documents//./c.md" the components are [p] and [p, documents, c.md], so the prefix matches
// and the result is "documents/c.md".
std::expected<std::string, std::string> path_to_relative(const fs::path& project_dir, const fs::path& absolute) {
  const std::string base_text = project_dir.string();
  const std::string path_text = absolute.string();
  auto base = plain_components(base_text);
  auto path = plain_components(path_text);
  // The leading slash is compared separately because plain_components drops it, so a relative file
  // never matches an absolute project; ".." is compared as a plain component, never resolved.
  if (path_text.starts_with('/') != base_text.starts_with('/') || path.size() < base.size() ||
      !std::equal(base.begin(), base.end(), path.begin())) {
    return std::unexpected(std::string("failed to normalize document path: prefix not found"));
  }
  std::string relative;
  for (std::size_t i = base.size(); i < path.size(); ++i) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(path[i]);
  }
  // lossy_utf8 runs before the backslash replacement, which then turns any backslash inside a
  // component into a separator.
  relative = lossy_utf8(relative);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

DocumentSummary summary_from_markdown(const fs::path& project_dir, std::string_view relative_path,
                                      std::string_view markdown) {
  // No path check and no read: the caller's content is summarized as is, while the modification
  // time still comes from the file at that path, so a path with no file gives updated_at nullopt.
  return summary_of_file(project_dir, project_dir / relative_path, std::string(relative_path), markdown);
}

std::expected<std::vector<DocumentSummary>, std::string> document_list(const ProjectPaths& paths) {
  const fs::path documents = documents_dir(paths.project_dir);
  // Fails when documents is a plain file, which ends the listing before anything is read.
  if (auto created = create_dir_all(documents); !created) {
    return std::unexpected("failed to create documents directory: " + created.error());
  }
  const fs::path welcome = documents / kWelcomeFile;
  // An existing welcome.md is never overwritten, even when edited or emptied; removing it brings
  // the default back on the next listing.
  if (!path_exists(welcome)) {
    if (auto written = replace_file(welcome, document::kWelcomeMarkdown); !written) {
      return std::unexpected("failed to create default document: " + written.error());
    }
  }

  // Raw readdir lists only this folder, never subfolders; errno is cleared before each call
  // because a null return means either the end or an error.
  DIR* dir = ::opendir(documents.c_str());
  if (dir == nullptr) return std::unexpected("failed to read documents directory: " + os_error_text(errno));
  std::vector<fs::path> files;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // errno is saved before closedir, which may change it; the directory is closed on both the
      // end and the error path.
      int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected("failed to read document entry: " + os_error_text(err));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only an exact "md" extension counts, so "shouting.MD" and a file named ".md" are skipped,
    // while a directory named "folder.md" is collected and then fails at read_text_file.
    if (document::file_extension(name) == "md") files.push_back(documents / name);
  }

  std::vector<DocumentSummary> summaries;
  summaries.reserve(files.size());
  // Files are summarized in readdir order; the first one that cannot be read, such as content that
  // is not UTF-8, ends the call with no partial list.
  for (const auto& file : files) {
    auto markdown = read_text_file(file);
    if (!markdown) return std::unexpected("failed to read document " + file.string() + ": " + markdown.error());
    auto summary = summary_of_read_file(paths.project_dir, file, *markdown);
    if (!summary) return std::unexpected(std::move(summary.error()));
    summaries.push_back(std::move(*summary));
  }
  // Compares raw title bytes, so "A" sorts before "a"; stable_sort keeps equal titles in readdir
  // order, which depends on the filesystem.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const DocumentSummary& a, const DocumentSummary& b) { return a.title < b.title; });
  return summaries;
}

std::expected<DocumentReadResult, std::string> document_read(const ProjectPaths& paths,
                                                            std::string_view relative_path) {
  // Reads any path the rules allow, including subfolders that document_list never shows; the
  // summary is built from the same bytes that are returned.
  auto file = resolve_document_path(paths.project_dir, relative_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto markdown = read_text_file(*file);
  if (!markdown) return std::unexpected("failed to read document " + file->string() + ": " + markdown.error());
  auto summary = summary_of_read_file(paths.project_dir, *file, *markdown);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return DocumentReadResult{std::move(*summary), std::move(*markdown)};
}

std::expected<DocumentSaveResult, std::string> document_save(const ProjectPaths& paths,
                                                            std::string_view relative_path,
                                                            std::string_view markdown) {
  auto file = resolve_document_path(paths.project_dir, relative_path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Parent folders are made first, so saving "documents/plans/q1.md" creates documents/plans; a
  // refused path returns above before any folder is made.
  if (auto created = create_dir_all(file->parent_path()); !created) {
    return std::unexpected("failed to create document directory: " + created.error());
  }
  // Checked before the write so a failure can say the old version was kept; for a file that did
  // not exist nothing is claimed.
  const bool had_file = path_exists(*file);
  if (auto written = replace_file(*file, markdown); !written) {
    std::string error = "failed to write document " + file->string() + ": " + written.error();
    if (had_file) error.append(kPreviousVersionKept);
    return std::unexpected(std::move(error));
  }
  // Summarized from the given markdown, not a re-read, with the modification time the write just
  // set.
  auto summary = summary_of_read_file(paths.project_dir, *file, markdown);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return DocumentSaveResult{std::move(*summary)};
}

std::expected<std::string, std::string> document_save_export_file(const ProjectPaths& paths,
                                                                  const DocumentExportFilePayload& payload) {
  std::string_view name = text::trim(payload.file_name);
  if (name.empty()) return std::unexpected(std::string("export file name is required"));
  // Checked after trimming: any '/' or a name of exactly "." or ".." is refused, so the file
  // always lands directly in the export folder.
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::unexpected(std::string("export file name must not include directories"));
  }
  auto extension = document::file_extension(name);
  // The match is exact and case-sensitive, so "report.PDF" and an extension-less name are refused.
  if (extension != "md" && extension != "docx" && extension != "pdf") {
    return std::unexpected(std::string("export file extension must be md, docx, or pdf"));
  }
  // Decoding comes before any folder is created, so a refused payload leaves nothing on disk.
  auto bytes = decode_base64(payload.content_base64);
  if (!bytes) return std::unexpected("failed to decode export file: " + bytes.error());

  // A blank HOME would put the folder below the working directory.
  const std::string home = home_folder();
  // With HOME set to /home/u, the name "a.md" is written to /home/u/Downloads/velmora/a.md.
  const fs::path folder = text::is_blank(home) ? paths.project_dir / "saved-documents"
                                                : fs::path(home) / "Downloads" / "velmora";
  if (auto created = create_dir_all(folder); !created) {
    return std::unexpected("failed to create document export directory " + folder.string() + ": " +
                           created.error());
  }
  const fs::path file = folder / name;
  // A file of the same name is replaced without warning; the full written path is returned.
  if (auto written = replace_file(file, *bytes); !written) {
    return std::unexpected("failed to save document export " + file.string() + ": " + written.error());
  }
  return file.string();
}

}  // namespace velmora
