#include "core/env/environment.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/env/dotenv.h"
#include "core/process/child_process.h"

namespace velmora {

namespace {

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& dir) {
  std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return std::nullopt;
  return parent;
}

std::optional<std::string> process_variable(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> env_file_candidates(const ProjectPaths& paths) {
  std::vector<std::filesystem::path> candidates;
  auto add_folder_and_parent = [&candidates](const std::filesystem::path& dir) {
    candidates.push_back(dir / ".env");
    if (auto parent = parent_of(dir)) candidates.push_back(*parent / ".env");
  };
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) add_folder_and_parent(cwd);
  add_folder_and_parent(paths.core_source_dir);
  add_folder_and_parent(paths.project_dir);
  return candidates;
}

void load_project_environment(const ProjectPaths& paths) {
  // Keeps two loads of this process from interleaving their checks and sets.
  static std::mutex loading;
  std::lock_guard lock(loading);
  for (const auto& candidate : env_file_candidates(paths)) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) continue;
    // The first file that exists is the only one considered, even when it
    // cannot be read.
    UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return;
    auto content = read_to_end(fd.get());
    if (!content) return;
    for (const auto& entry : parse_dotenv(*content, process_variable)) {
      // The secrets client's token must come from the real environment or the
      // keychain, never from a file in the project.
      if (entry.key == "BWS_ACCESS_TOKEN") continue;
      ::setenv(entry.key.c_str(), entry.value.c_str(), /*overwrite=*/0);
    }
    return;
  }
}

}  // namespace velmora
