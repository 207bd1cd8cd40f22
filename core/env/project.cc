/*
 * Derives ProjectPaths from a core source folder, taking that folder's parent as the project
 * directory.
 */
#include "core/env/project.h"

namespace velmora {

std::expected<ProjectPaths, std::string> project_paths(const std::filesystem::path& core_source_dir) {
  // "/app/core/" names the same folder as "/app/core".
  std::filesystem::path core = core_source_dir;
  // "/" has no relative part, so it is kept as-is and then rejected below.
  if (!core.has_filename() && core.has_relative_path()) core = core.parent_path();
  std::filesystem::path project = core.parent_path();
  // Fails for "/" and for a bare relative name such as "core".
  if (project.empty() || project == core) return std::unexpected(std::string("failed to resolve project directory"));
  return ProjectPaths{core, project};
}

}  // namespace velmora
