#pragma once
// Shared set-up for the model tests: a project folder and a working folder
// inside one temporary folder (so no `.env` of the checkout or of /tmp is
// found), a known API key, no base address and no proxy, and a quiet voice
// log.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "core/testing/test_support.h"

namespace velmora::testing {

inline std::filesystem::path created(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return dir;
}

class ModelTest : public ::testing::Test {
 protected:
  TempDir root_;
  ProjectPaths paths_{created(root_ / "project" / "core"), root_ / "project"};
  ScopedCwd cwd_{created(root_ / "work" / "cwd")};
  ScopedEnv api_key_{"CEREBRAS_API_KEY", "test-key"};
  ScopedEnv base_url_{"CEREBRAS_API_BASE_URL", std::nullopt};
  ScopedEnv no_proxy_{"no_proxy", "*"};
  ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  VoiceLog log_{paths_.project_dir, nullptr};

  [[nodiscard]] std::string voice_log() const { return read_file(paths_.project_dir / "voice.log"); }
};

// Removes every way to find an API key: no variable, no `bws` on PATH, and a
// home folder without configuration.
class NoApiKey {
 public:
  explicit NoApiKey(const std::filesystem::path& scratch)
      : key_("CEREBRAS_API_KEY", std::nullopt),
        token_("BWS_ACCESS_TOKEN", std::nullopt),
        path_("PATH", created(scratch / "empty-bin").string()),
        home_("HOME", created(scratch / "home").string()) {}

 private:
  ScopedEnv key_;
  ScopedEnv token_;
  ScopedEnv path_;
  ScopedEnv home_;
};

}  // namespace velmora::testing
