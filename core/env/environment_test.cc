/*
 * Tests env_file_candidates and load_project_environment against .env files written under a
 * temporary root. The fixture enters root/work/here and unsets VELMORA_TEST_A, VELMORA_TEST_B and
 * BWS_ACCESS_TOKEN, restoring them afterwards through ScopedEnv. The tests pin four rules: only
 * the first existing candidate is read; a set variable, even an empty one, is never overwritten;
 * the access token is never taken from a file; and values may substitute from the environment and
 * from earlier lines.
 */
#include "core/env/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Returns nullopt for an unset variable but "" for an empty one, so tests can tell the two apart.
std::optional<std::string> variable(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// root/work/here is the working directory; root/app/core the core folder, so
// every candidate lies inside the temporary folder.
class EnvironmentTest : public ::testing::Test {
 protected:
  EnvironmentTest() {
    std::filesystem::create_directories(cwd_dir_);
    std::filesystem::create_directories(paths_.core_source_dir);
    cwd_.emplace(cwd_dir_);
  }

  TempDir root_;
  std::filesystem::path cwd_dir_ = root_ / "work/here";
  ProjectPaths paths_{root_ / "app/core", root_ / "app"};
  std::optional<ScopedCwd> cwd_;
  // Every variable the .env files below may set; unset now and restored after.
  ScopedEnv a_{"VELMORA_TEST_A", std::nullopt};
  ScopedEnv b_{"VELMORA_TEST_B", std::nullopt};
  ScopedEnv token_{"BWS_ACCESS_TOKEN", std::nullopt};
};

TEST_F(EnvironmentTest, CandidatesInOrderWithDuplicates) {
  // root/app appears twice: once as the core folder's parent and once as the project directory.
  // The last candidate is root's own .env, the parent of the project directory.
  const std::vector<std::filesystem::path> expected{
      root_ / "work/here/.env", root_ / "work/.env", root_ / "app/core/.env",
      root_ / "app/.env",       root_ / "app/.env",  root_ / ".env",
  };
  EXPECT_EQ(env_file_candidates(paths_), expected);
}

TEST_F(EnvironmentTest, RootFolderHasNoParentCandidate) {
  ScopedCwd at_root("/");
  ProjectPaths paths{"/core", "/"};
  // At "/" the parent is the folder itself, so it adds no parent. That leaves "/" once from the
  // working directory, "/core" with its parent "/", and "/" once from the project: four entries.
  const std::vector<std::filesystem::path> expected{"/.env", "/core/.env", "/.env", "/.env"};
  EXPECT_EQ(env_file_candidates(paths), expected);
}

TEST_F(EnvironmentTest, OnlyTheFirstExistingCandidateIsRead) {
  const auto candidates = env_file_candidates(paths_);
  // For each position, files are written at that candidate and at all later ones. A must then
  // equal the index, and B, which only the later files set, must stay unset.
  for (std::size_t first = 0; first < candidates.size(); ++first) {
    for (const auto& c : candidates) std::filesystem::remove(c);
    // Only the later files know B: it must stay unset.
    for (std::size_t i = first + 1; i < candidates.size(); ++i) {
      write_file(candidates[i], "VELMORA_TEST_A=" + std::to_string(i) + "\nVELMORA_TEST_B=later\n");
    }
    // Written last because root/app/.env sits at two positions. When first is 3, the loop above
    // has just written that same path with B, and this overwrite leaves it with A only.
    write_file(candidates[first], "VELMORA_TEST_A=" + std::to_string(first) + "\n");
    ::unsetenv("VELMORA_TEST_A");
    ::unsetenv("VELMORA_TEST_B");
    load_project_environment(paths_);
    EXPECT_EQ(variable("VELMORA_TEST_A"), std::to_string(first)) << candidates[first];
    EXPECT_EQ(variable("VELMORA_TEST_B"), std::nullopt) << candidates[first];
  }
}

TEST_F(EnvironmentTest, WorkingDirectoryFileWinsEvenWithoutTheKey) {
  write_file(cwd_dir_ / ".env", "VELMORA_TEST_A=from work\n");
  write_file(paths_.project_dir / ".env", "VELMORA_TEST_A=from project\nVELMORA_TEST_B=from project\n");
  load_project_environment(paths_);
  EXPECT_EQ(variable("VELMORA_TEST_A"), "from work");
  EXPECT_EQ(variable("VELMORA_TEST_B"), std::nullopt);
}

TEST_F(EnvironmentTest, UnreadableFirstFileLoadsNothing) {
  // stat succeeds on a directory, so it counts as the first candidate. The load stops there and
  // never falls back to the project file.
  std::filesystem::create_directories(cwd_dir_ / ".env");  // exists, but is no file
  write_file(paths_.project_dir / ".env", "VELMORA_TEST_A=from project\n");
  load_project_environment(paths_);
  EXPECT_EQ(variable("VELMORA_TEST_A"), std::nullopt);
}

TEST_F(EnvironmentTest, AccessTokenInTheFileHasNoEffect) {
  write_file(cwd_dir_ / ".env", "BWS_ACCESS_TOKEN=from-file\nVELMORA_TEST_A=set\n");
  load_project_environment(paths_);
  EXPECT_EQ(variable("BWS_ACCESS_TOKEN"), std::nullopt);
  EXPECT_EQ(variable("VELMORA_TEST_A"), "set");
}

TEST_F(EnvironmentTest, SetVariablesAreNeverOverwritten) {
  ScopedEnv a("VELMORA_TEST_A", "from process");
  // An empty value still counts as set and is kept.
  ScopedEnv b("VELMORA_TEST_B", "");
  write_file(cwd_dir_ / ".env", "VELMORA_TEST_A=from file\nVELMORA_TEST_B=from file\n");
  load_project_environment(paths_);
  EXPECT_EQ(variable("VELMORA_TEST_A"), "from process");
  EXPECT_EQ(variable("VELMORA_TEST_B"), "");

  // A changed file does not change what an earlier load set.
  ::unsetenv("VELMORA_TEST_B");
  // B is unset again, so this load sets it from the file. The second load, after the file changes,
  // leaves it alone because it is now set.
  load_project_environment(paths_);
  write_file(cwd_dir_ / ".env", "VELMORA_TEST_B=changed\n");
  load_project_environment(paths_);
  EXPECT_EQ(variable("VELMORA_TEST_B"), "from file");
}

TEST_F(EnvironmentTest, ValuesMayReferToTheEnvironment) {
  ScopedEnv home("HOME", "/home/someone");
  // B refers to VELMORA_TEST_A, which is not yet in the environment while the file is parsed. Its
  // value comes from the earlier line instead.
  write_file(cwd_dir_ / ".env", "VELMORA_TEST_A=${HOME}/data\nVELMORA_TEST_B=\"$VELMORA_TEST_A/x\"\n");
  load_project_environment(paths_);
  EXPECT_EQ(variable("VELMORA_TEST_A"), "/home/someone/data");
  EXPECT_EQ(variable("VELMORA_TEST_B"), "/home/someone/data/x");
}

}  // namespace
}  // namespace velmora
