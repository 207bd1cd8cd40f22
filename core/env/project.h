#pragma once
// The two fixed folders the core runs from.

#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

struct ProjectPaths {
  std::filesystem::path core_source_dir;  // used only for the .env search
  std::filesystem::path project_dir;      // scripts, documents, .env, voice.log
};

// Paths for a core source folder: the project directory is its parent.
// Fails with "failed to resolve project directory" when it has none.
[[nodiscard]] std::expected<ProjectPaths, std::string> project_paths(const std::filesystem::path& core_source_dir);

}  // namespace velmora
