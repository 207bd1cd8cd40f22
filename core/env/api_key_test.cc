/*
 * Tests resolve_cerebras_api_key by placing small shell scripts named bws and the keychain tool in
 * a private PATH folder, then checking the key or error text returned and what was written to
 * voice.log. The fixture builds the folders, enters root/work/here and sets PATH, HOME,
 * CEREBRAS_API_KEY, BWS_ACCESS_TOKEN and BWS_PROJECT_ID through ScopedEnv members. A ScopedEnv
 * local in a test overrides one of these for that test only. recording_bws scripts leave .args and
 * .token files beside themselves, so a test can see how bws was called. Each resolve uses
 * one-second limits, so the hang cases end quickly.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "core/env/environment.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// Expected error when no entry matches. The count follows the entries seen, so a JSON object that
// is not an array also reports 0 secrets.
constexpr std::string_view kNotFound0 =
    "CEREBRAS_API_KEY was not found in Bitwarden Secrets Manager. bws returned 0 secrets. Set CEREBRAS_API_KEY "
    "directly or add BWS_PROJECT_ID for the Bitwarden project.";

// A stand-in `bws` that writes its arguments and the token it was given next
// to itself, then prints `output`.
std::string recording_bws(std::string_view output) {
  // $0 is the script's own path, so the .args and .token files land beside whichever bws copy ran.
  // Each argument goes on its own line. ${BWS_ACCESS_TOKEN-<unset>} writes the placeholder only
  // when the variable is unset, not when it is empty. `output` is pasted between single quotes, so
  // it must not itself contain one.
  return "printf '%s\\n' \"$@\" > \"$0.args\"\n"
         "printf '%s' \"${BWS_ACCESS_TOKEN-<unset>}\" > \"$0.token\"\n"
         "printf '%s' '" +
         std::string(output) + "'\n";
}

// PATH holds only the test's own bin folder (so no real `bws` or keyring tool
// is ever run), HOME is a fresh folder, and the working directory and
// project lie inside the temporary folder.
class ApiKeyTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so root_ and the paths already exist as values here;
  // only the folders are created.
  ApiKeyTest() {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(home_bin_);
    std::filesystem::create_directories(root_ / "work/here");
    std::filesystem::create_directories(paths_.core_source_dir);
    // The working directory is entered only after it has been created, which is why cwd_ is an
    // optional filled in here.
    cwd_.emplace(root_ / "work/here");
    // The default keychain script fails, so a test that unsets BWS_ACCESS_TOKEN gets no keychain
    // token unless it writes its own script.
    write_script(bin_ / kKeychainTool, "exit 1\n");
  }

  std::expected<std::string, std::string> resolve() {
    // The timeout error text then reads "after 1s", as NoRunnableBwsReportsTheLastFailure expects.
    return resolve_cerebras_api_key(paths_, log_, SecretsClientLimits{.bws = 1s, .keychain = 1s});
  }
  // Tests remove the file before each case, so this holds only that case's lines.
  std::string voice_log() const { return read_file(paths_.project_dir / "voice.log"); }

#ifdef __APPLE__
  static constexpr const char* kKeychainTool = "security";
#else
  static constexpr const char* kKeychainTool = "secret-tool";
#endif

  // Declared first because the members below are built from it, in declaration order.
  TempDir root_;
  std::filesystem::path bin_ = root_ / "bin";
  std::filesystem::path home_ = root_ / "home";
  std::filesystem::path home_bin_ = home_ / ".local/bin";
  ProjectPaths paths_{root_ / "app/core", root_ / "app"};
  VoiceLog log_{paths_.project_dir, nullptr};
  std::optional<ScopedCwd> cwd_;
  ScopedEnv path_{"PATH", bin_.string()};
  ScopedEnv home_env_{"HOME", home_.string()};
  // Unset, so the key can only come from a .env file or from bws.
  ScopedEnv key_{"CEREBRAS_API_KEY", std::nullopt};
  // A token in the environment means the keychain is not asked by default.
  ScopedEnv token_{"BWS_ACCESS_TOKEN", "env-token"};
  // Unset, so by default the recorded bws arguments end without a project id.
  ScopedEnv project_{"BWS_PROJECT_ID", std::nullopt};
};

TEST_F(ApiKeyTest, EnvironmentKeyIsTrimmedAndBwsIsNotRun) {
  // Leading space and U+3000 and trailing tab and newline are all trimmed away.
  ScopedEnv key("CEREBRAS_API_KEY", " \u3000sk-env\t\n");
  write_script(bin_ / "bws", recording_bws("[]"));
  EXPECT_EQ(resolve().value(), "sk-env");
  // No .args file shows that bws was never started once the environment held a key.
  EXPECT_FALSE(std::filesystem::exists(bin_ / "bws.args"));
}

// No bws script exists here, so success shows the key came from the project directory's .env file.
TEST_F(ApiKeyTest, KeyMayComeFromTheEnvFile) {
  write_file(paths_.project_dir / ".env", "CEREBRAS_API_KEY=sk-file\n");
  EXPECT_EQ(resolve().value(), "sk-file");
}

TEST_F(ApiKeyTest, WhiteSpaceOnlyKeyCountsAsAbsent) {
  // Only white space, including U+3000, so the resolver treats the key as unset and falls through
  // to bws.
  ScopedEnv key("CEREBRAS_API_KEY", " \u3000 ");
  write_script(bin_ / "bws", recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":"sk-bws"}])"));
  EXPECT_EQ(resolve().value(), "sk-bws");
}

TEST_F(ApiKeyTest, ReadsTheBwsAnswer) {
  struct Case {
    const char* name;
    std::string bws_script;
    std::expected<std::string, std::string> result;
    std::string logged;
  };
  // A match uses the "key" field, or "name" only when "key" is missing. A non-string value is
  // passed over for a later match. A not-found result is returned but not logged. A failing bws
  // reports its trimmed stderr, ignores stdout, and logs that same line.
  const Case cases[] = {
      {"found under key", recording_bws(R"([{"key":"OTHER","value":"x"},{"key":"CEREBRAS_API_KEY","value":"sk-1"}])"),
       "sk-1", ""},
      {"found under name", recording_bws(R"([{"name":"CEREBRAS_API_KEY","value":"sk-2"}])"), "sk-2", ""},
      {"key hides name", recording_bws(R"([{"key":"OTHER","name":"CEREBRAS_API_KEY","value":"no"}])"),
       std::unexpected("CEREBRAS_API_KEY was not found in Bitwarden Secrets Manager. bws returned 1 secrets. Set "
                       "CEREBRAS_API_KEY directly or add BWS_PROJECT_ID for the Bitwarden project."),
       ""},
      {"value must be a string",
       recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":5},{"key":"CEREBRAS_API_KEY","value":"sk-3"}])"), "sk-3",
       ""},
      {"empty array", recording_bws("[]"), std::unexpected(std::string(kNotFound0)), ""},
      {"not an array", recording_bws(R"({"key":"CEREBRAS_API_KEY","value":"x"})"),
       std::unexpected(std::string(kNotFound0)), ""},
      {"failing exit", "echo ' access token invalid ' >&2\necho ignored\nexit 1\n",
       std::unexpected("bws secret list failed: access token invalid"),
       "bws secret list failed: access token invalid\n"},
  };
  for (const auto& c : cases) {
    // Cleared so that each case compares only its own log lines.
    std::filesystem::remove(paths_.project_dir / "voice.log");
    write_script(bin_ / "bws", c.bws_script);
    // Must not be reached: the first bws that runs decides.
    write_script(home_bin_ / "bws", recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":"wrong"}])"));
    EXPECT_EQ(resolve(), c.result) << c.name;
    EXPECT_EQ(voice_log(), c.logged) << c.name;
  }
}

// Only the prefix is pinned, plus the fact that some detail follows it. The parser's exact wording
// is left open.
TEST_F(ApiKeyTest, OutputThatIsNotJsonIsAParseError) {
  write_script(bin_ / "bws", recording_bws("not json"));
  auto key = resolve();
  ASSERT_FALSE(key.has_value());
  EXPECT_TRUE(key.error().starts_with("failed to parse bws output: ")) << key.error();
  EXPECT_GT(key.error().size(), std::string_view("failed to parse bws output: ").size());
}

// Each resolve rewrites bws.args, so each check sees only the latest call. The project id is
// trimmed of spaces and U+3000 and appended. A blank id is left out entirely.
TEST_F(ApiKeyTest, CommandLineEndsWithTheTrimmedProjectId) {
  write_script(bin_ / "bws", recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":"k"}])"));
  ASSERT_TRUE(resolve().has_value());
  EXPECT_EQ(read_file(bin_ / "bws.args"), "secret\nlist\n--output\njson\n");

  ScopedEnv project("BWS_PROJECT_ID", "  proj-123\u3000");
  ASSERT_TRUE(resolve().has_value());
  EXPECT_EQ(read_file(bin_ / "bws.args"), "secret\nlist\n--output\njson\nproj-123\n");

  ScopedEnv blank_project("BWS_PROJECT_ID", "   ");
  ASSERT_TRUE(resolve().has_value());
  EXPECT_EQ(read_file(bin_ / "bws.args"), "secret\nlist\n--output\njson\n");
}

TEST_F(ApiKeyTest, KeychainTokenReachesOnlyTheSecretsClient) {
  ScopedEnv no_token("BWS_ACCESS_TOKEN", std::nullopt);
#ifdef __APPLE__
  const char* expected_args = "find-generic-password -s velmora-bws-access-token -w";
#else
  const char* expected_args = "lookup service velmora-bws-access-token";
#endif
  write_script(bin_ / kKeychainTool, std::string("[ \"$*\" = '") + expected_args +
                                         "' ] || exit 2\necho 'keyring chatter' >&2\nprintf '  kc-token \\n'\n");
  write_script(bin_ / "bws", recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":"k"}])"));
  ASSERT_TRUE(resolve().has_value());
  EXPECT_EQ(read_file(bin_ / "bws.token"), "kc-token");
  EXPECT_EQ(std::getenv("BWS_ACCESS_TOKEN"), nullptr);
}

// The .ran file would appear if the keychain tool ran. Its absence shows that an environment token
// is used as-is.
TEST_F(ApiKeyTest, TokenFromTheEnvironmentSkipsTheKeychain) {
  write_script(bin_ / kKeychainTool, "touch \"$0.ran\"\nprintf kc-token\n");
  write_script(bin_ / "bws", recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":"k"}])"));
  ASSERT_TRUE(resolve().has_value());
  EXPECT_EQ(read_file(bin_ / "bws.token"), "env-token");
  EXPECT_FALSE(std::filesystem::exists(bin_ / (std::string(kKeychainTool) + ".ran")));
}

// Each case is a keychain lookup the resolver rejects: non-zero exit even with output, blank
// output, a byte that is not valid UTF-8, and running past the one-second limit. In every case bws
// then runs without a token, and its stderr becomes the error.
TEST_F(ApiKeyTest, KeychainFailuresAreIgnored) {
  ScopedEnv no_token("BWS_ACCESS_TOKEN", std::nullopt);
  struct Case {
    const char* name;
    std::string keychain_script;
  };
  const Case cases[] = {
      {"failing exit", "printf kc-token\nexit 1\n"},
      {"blank output", "printf ' \\n'\n"},
      {"output that is not UTF-8", "printf 'kc\\377token'\n"},
      {"hung keyring", "printf kc-token\nexec /bin/sleep 30\n"},
  };
  // Without a token the real client complains on stderr; that text is what the
  // user sees.
  write_script(bin_ / "bws",
               "if [ -z \"${BWS_ACCESS_TOKEN+set}\" ]; then echo 'Missing access token' >&2; exit 1; fi\n"
               "printf '[]'\n");
  for (const auto& c : cases) {
    write_script(bin_ / kKeychainTool, c.keychain_script);
    EXPECT_EQ(resolve(), std::unexpected(std::string("bws secret list failed: Missing access token"))) << c.name;
  }
}

TEST_F(ApiKeyTest, HungBwsIsKilledAndTheUserCopyIsTried) {
  // exec keeps the same pid, so the recorded pid is the sleeping process itself.
  write_script(bin_ / "bws", "echo $$ > \"$0.pid\"\nexec /bin/sleep 30\n");
  write_script(home_bin_ / "bws", recording_bws(R"([{"key":"CEREBRAS_API_KEY","value":"sk-home"}])"));
  EXPECT_EQ(resolve().value(), "sk-home");
  const auto hung = static_cast<pid_t>(std::stol(read_file(bin_ / "bws.pid")));
  errno = 0;
  // kill with signal 0 only probes. ESRCH shows the hung bws was killed and reaped rather than
  // left running.
  EXPECT_EQ(::kill(hung, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// When no bws copy succeeds, the error names the last copy tried and is logged with a trailing
// newline. With HOME set, that copy is ~/.local/bin/bws. Without HOME, only the bare name on PATH
// is tried. A timeout appends the copy's stderr.
TEST_F(ApiKeyTest, NoRunnableBwsReportsTheLastFailure) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> user_bws_script;
    std::string error;
  };
  const std::string user_bws = (home_bin_ / "bws").string();
  const Case cases[] = {
      {"none installed", home_.string(), std::nullopt,
       "failed to run bws: " + user_bws + ": No such file or directory (os error 2)"},
      {"no HOME", std::nullopt, std::nullopt, "failed to run bws: bws: No such file or directory (os error 2)"},
      {"user copy hangs", home_.string(), "echo 'warming up' >&2\nexec /bin/sleep 30\n",
       "failed to run bws: " + user_bws + ": bws secret list timed out after 1s stderr: warming up"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(paths_.project_dir / "voice.log");
    // Drops the user copy a previous case may have written.
    std::filesystem::remove(home_bin_ / "bws");
    if (c.user_bws_script) write_script(home_bin_ / "bws", *c.user_bws_script);
    // A nullopt value unsets HOME for the "no HOME" case.
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(resolve(), std::unexpected(c.error)) << c.name;
    EXPECT_EQ(voice_log(), c.error + "\n") << c.name;
  }
}

}  // namespace
}  // namespace velmora
