#pragma once
// Configuration from the process environment and the first `.env` file found,
// and the chat-completion API key, which may come from the secrets client
// `bws`.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/env/project.h"
#include "core/log/voice_log.h"

namespace velmora {

// The ordered `.env` candidates: working directory and its parent, core source
// folder and its parent, project directory and its parent. Duplicates stay.
[[nodiscard]] std::vector<std::filesystem::path> env_file_candidates(const ProjectPaths& paths);

// Loads the first existing candidate into the process environment without
// overwriting set variables and never setting BWS_ACCESS_TOKEN. Never fails.
void load_project_environment(const ProjectPaths& paths);

// Time limits for the outside programs asked for the API key.
struct SecretsClientLimits {
  std::chrono::seconds bws{15};       // each `bws secret list` run
  std::chrono::seconds keychain{10};  // the keychain lookup of the bws token
};

// The CEREBRAS_API_KEY from the environment (trimmed, not blank) or, failing
// that, from `bws secret list`. Returns the English error text on failure.
[[nodiscard]] std::expected<std::string, std::string> resolve_cerebras_api_key(const ProjectPaths& paths,
                                                                               const VoiceLog& log);
[[nodiscard]] std::expected<std::string, std::string> resolve_cerebras_api_key(const ProjectPaths& paths,
                                                                               const VoiceLog& log,
                                                                               const SecretsClientLimits& limits);

// The bws access token from the user's keychain (item
// "velmora-bws-access-token"): `security find-generic-password` on macOS,
// `secret-tool lookup` elsewhere. Trimmed; nullopt when the lookup fails, runs
// past `limit`, or gives blank or non-UTF-8 output.
[[nodiscard]] std::optional<std::string> keychain_bws_access_token(std::chrono::seconds limit);

}  // namespace velmora
