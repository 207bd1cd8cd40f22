/*
 * Tests the local account lookup against real files in a temporary folder and against environment
 * variables that are set for one scope. The tests cover the order in which the path is resolved, a
 * valid file read back field by field, a missing file read as no account, and files refused for
 * their permissions, content, link or folder type, with the exact error texts. They also check
 * that the command's JSON answer matches the file.
 */
#include "core/account/local_account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A complete account with all four keys as non-empty strings; the tests write it with different
// modes.
constexpr const char *kValid =
    R"({"url":"http://127.0.0.1:54321","email":"alice@velmora.local","password":"p4ssw0rd-from-the-backend","name":"alice"})";

// chmod after writing sets the exact mode, so the umask cannot change the bits under test; a
// failing ASSERT here returns only from this helper, not from the calling test.
void write_file(const std::filesystem::path &file, const std::string &text, mode_t mode) {
  std::ofstream(file) << text;
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// Each inner ScopedEnv removes one more source, so each expectation checks the next fallback; an
// empty XDG_DATA_HOME counts as unset.
TEST(LocalAccountFile, ComesFromTheOverrideThenXdgDataHomeThenHome) {
  ScopedEnv override_file("VELMORA_LOCAL_ACCOUNT_FILE", "/elsewhere/account.json");
  ScopedEnv xdg("XDG_DATA_HOME", "/xdg-data");
  ScopedEnv home("HOME", "/home/alice");
  EXPECT_EQ(local_account_file(), std::filesystem::path("/elsewhere/account.json"));
  {
    ScopedEnv unset_override("VELMORA_LOCAL_ACCOUNT_FILE", std::nullopt);
    EXPECT_EQ(local_account_file(), std::filesystem::path("/xdg-data/velmora/backend/local-account.json"));
    ScopedEnv blank_xdg("XDG_DATA_HOME", "");
    EXPECT_EQ(local_account_file(),
              std::filesystem::path("/home/alice/.local/share/velmora/backend/local-account.json"));
    // With the override gone, XDG_DATA_HOME blank and HOME unset, no path can be formed.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(local_account_file(), std::nullopt);
  }
}

TEST(LocalAccount, ReadsTheOwnersFile) {
  TempDir dir;
  write_file(dir / "account.json", kValid, 0600);
  auto account = read_local_account(dir / "account.json");
  ASSERT_TRUE(account.has_value()) << account.error();
  ASSERT_TRUE(account->has_value());
  EXPECT_EQ((*account)->url, "http://127.0.0.1:54321");
  EXPECT_EQ((*account)->email, "alice@velmora.local");
  EXPECT_EQ((*account)->password, "p4ssw0rd-from-the-backend");
  EXPECT_EQ((*account)->name, "alice");
}

// A missing file is a success with no value, and the command turns it into JSON null rather than
// an error.
TEST(LocalAccount, NoFileIsNoAccount) {
  TempDir dir;
  auto account = read_local_account(dir / "missing.json");
  ASSERT_TRUE(account.has_value()) << account.error();
  EXPECT_FALSE(account->has_value());

  ScopedEnv file("VELMORA_LOCAL_ACCOUNT_FILE", (dir / "missing.json").string());
  auto answer = local_account_command();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
}

// Each case writes its own file, and the error must match the prefix, the path and the reason
// exactly.
TEST(LocalAccount, RefusesFilesItCannotTrust) {
  struct Case {
    const char *name;
    std::string text;
    mode_t mode;
    const char *error;
  };
  // Modes 0640 and 0604 each set one group or other read bit; the content cases use 0600, so they
  // get past the permission checks to the parser and the field checks.
  const std::vector<Case> cases = {
      {"group-readable", kValid, 0640, "readable by other users"},
      {"world-readable", kValid, 0604, "readable by other users"},
      {"not-json", "{\"url\":", 0600, "not a JSON object"},
      {"a-list", "[]", 0600, "not a JSON object"},
      {"no-password", R"({"url":"http://127.0.0.1:54321","email":"a@velmora.local","name":"a"})", 0600,
       "missing password"},
      {"empty-email", R"({"url":"http://127.0.0.1:54321","email":"","password":"x","name":"a"})", 0600,
       "missing email"},
      {"number-url", R"({"url":1,"email":"a@velmora.local","password":"x","name":"a"})", 0600, "missing url"},
  };
  TempDir dir;
  for (const auto &entry : cases) {
    auto file = dir / (std::string(entry.name) + ".json");
    write_file(file, entry.text, entry.mode);
    auto account = read_local_account(file);
    ASSERT_FALSE(account.has_value()) << entry.name;
    EXPECT_EQ(account.error(), "local account file " + file.string() + ": " + entry.error) << entry.name;
  }
}

// The link points at a valid 0600 file, so the refusal comes only from not following links; the
// reason text comes from the system, so only the path part is checked.
TEST(LocalAccount, RefusesALinkAndAFolder) {
  TempDir dir;
  write_file(dir / "real.json", kValid, 0600);
  std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
  auto linked = read_local_account(dir / "link.json");
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().find("link.json: "), std::string::npos) << linked.error();

  // Opening a folder read-only succeeds, so the refusal here comes from the regular-file check.
  std::filesystem::create_directory(dir / "folder.json");
  auto folder = read_local_account(dir / "folder.json");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "local account file " + (dir / "folder.json").string() + ": not a regular file");
}

// Both sides are nlohmann::json objects, which compare by keys and values regardless of key order.
TEST(LocalAccount, TheCommandAnswersWithTheFourFields) {
  TempDir dir;
  write_file(dir / "account.json", kValid, 0600);
  ScopedEnv file("VELMORA_LOCAL_ACCOUNT_FILE", (dir / "account.json").string());
  auto answer = local_account_command();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json::parse(kValid));
}

}  // namespace
}  // namespace velmora
