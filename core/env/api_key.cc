// The chat-completion API key: from the environment, else from the Bitwarden
// Secrets Manager client `bws`.

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/env/environment.h"
#include "core/process/child_process.h"
#include "core/process/output_text.h"
#include "core/process/time_limit.h"
#include "domain/text.h"

namespace velmora {

namespace {

// Read first from the environment, then searched for as the entry name in the bws output.
constexpr std::string_view kApiKeyName = "CEREBRAS_API_KEY";
// The service name under which the bws access token is looked up in the system keychain.
constexpr std::string_view kKeychainItem = "velmora-bws-access-token";

// The value of an environment variable that is set and not blank, trimmed.
std::optional<std::string> non_blank_variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one that is empty or all whitespace both count as absent; a returned
  // value has its outer whitespace trimmed.
  if (value == nullptr) return std::nullopt;
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// "bws" on the search path, then the per-user copy in ~/.local/bin.
std::vector<std::string> bws_executables() {
  // Tried in this order; the per-user copy is added only when HOME is set and not empty.
  std::vector<std::string> executables{"bws"};
  // An empty HOME would turn this into a path relative to the working folder.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    executables.push_back((std::filesystem::path(home) / ".local" / "bin" / "bws").string());
  }
  return executables;
}

// The value of the first entry named CEREBRAS_API_KEY whose value is a string.
std::optional<std::string> find_api_key(const nlohmann::json& secrets) {
  // Non-object entries are skipped; "key" wins over "name" when both exist, and an entry with the
  // right name but a non-string value is passed over for a later one.
  for (const auto& secret : secrets) {
    if (!secret.is_object()) continue;
    auto name = secret.find("key");
    if (name == secret.end()) name = secret.find("name");
    if (name == secret.end() || !name->is_string() || name->get_ref<const std::string&>() != kApiKeyName) continue;
    auto value = secret.find("value");
    if (value != secret.end() && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

// Asks the platform's keychain tool for the stored token: security on Apple systems, secret-tool
// elsewhere. A spawn failure, time-out, non-zero exit, output that lossy_utf8 would change, or
// blank output all give nullopt.
std::optional<std::string> keychain_bws_access_token(std::chrono::seconds limit) {
  ProcessSpec spec;
#ifdef __APPLE__
  spec.program = "security";
  spec.args = {"find-generic-password", "-s", std::string(kKeychainItem), "-w"};
#else
  spec.program = "secret-tool";
  spec.args = {"lookup", "service", std::string(kKeychainItem)};
#endif
  // stderr is read and dropped: the time-limited run needs both pipes.
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::nullopt;
  auto output = run_with_time_limit(*child, limit, "keychain lookup");
  if (!output || !output->status.success()) return std::nullopt;
  const std::string& bytes = output->stdout_bytes;
  if (lossy_utf8(bytes) != bytes) return std::nullopt;
  std::string_view token = text::trim(bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::expected<std::string, std::string> resolve_cerebras_api_key(const ProjectPaths& paths, const VoiceLog& log) {
  return resolve_cerebras_api_key(paths, log, SecretsClientLimits{});
}

std::expected<std::string, std::string> resolve_cerebras_api_key(const ProjectPaths& paths, const VoiceLog& log,
                                                                 const SecretsClientLimits& limits) {
  // The project environment is loaded before the variable is read, so anything it sets is seen
  // here.
  load_project_environment(paths);
  if (auto key = non_blank_variable(kApiKeyName.data())) return *key;

  std::optional<std::string> last_failure;
  // The next executable is tried only when spawning or the time-limited run fails; once one runs
  // to the end, its result decides the call, whether key, non-zero exit, unparsable JSON or no
  // key.
  for (const auto& executable : bws_executables()) {
    ProcessSpec spec;
    spec.program = executable;
    spec.args = {"secret", "list", "--output", "json"};
    if (auto project = non_blank_variable("BWS_PROJECT_ID")) spec.args.push_back(*project);
    spec.stdout_mode = Stdio::kPipe;
    spec.stderr_mode = Stdio::kPipe;
    // The keychain is asked only when BWS_ACCESS_TOKEN is unset, once per candidate; a failed
    // lookup still runs bws without a token.
    if (std::getenv("BWS_ACCESS_TOKEN") == nullptr) {
      // Given to this child only; the application's environment stays as is.
      if (auto token = keychain_bws_access_token(limits.keychain))
        spec.extra_env.emplace_back("BWS_ACCESS_TOKEN", *token);
    }

    auto child = ChildProcess::spawn(spec);
    if (!child) {
      last_failure = executable + ": " + child.error();
      continue;
    }
    auto output = run_with_time_limit(*child, limits.bws, "bws secret list");
    if (!output) {
      last_failure = executable + ": " + output.error();
      continue;
    }

    if (!output->status.success()) {
      return std::unexpected(log.logged_error("bws secret list failed", trimmed_output(output->stderr_bytes)));
    }
    nlohmann::json secrets;
    try {
      secrets = nlohmann::json::parse(output->stdout_bytes);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("failed to parse bws output: ") + e.what());
    }
    if (secrets.is_array()) {
      if (auto key = find_api_key(secrets)) return *key;
    }
    // A result that is not an array is reported as zero secrets.
    const std::size_t count = secrets.is_array() ? secrets.size() : 0;
    return std::unexpected("CEREBRAS_API_KEY was not found in Bitwarden Secrets Manager. bws returned " +
                           std::to_string(count) +
                           " secrets. Set CEREBRAS_API_KEY directly or add BWS_PROJECT_ID for the Bitwarden project.");
  }
  // Reached only when no candidate could be spawned or finished in time; the last failure is
  // logged and returned.
  return std::unexpected(log.logged_error("failed to run bws", last_failure.value_or("no candidate executable found")));
}

}  // namespace velmora
