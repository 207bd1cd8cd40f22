/*
 * Exercises the `.env.mail` code through line parsing, quoting round trips, the parent-directory
 * search, load errors, and save_settings. The save tests cover validation, password carry-over,
 * atomic replacement and file mode. Each case that touches files writes into a fresh TempDir made
 * the working directory through ScopedCwd, so the upward search cannot reach another case's file.
 */
#include "mail-imap-smtp/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/testing/test_support.h"

namespace velmora::mail_imap_smtp {
namespace {

using testing::read_file;
using testing::ScopedCwd;
using testing::TempDir;
using testing::write_file;

// A complete file with all five keys unquoted, used to test the search and the reading path.
const std::string kComplete =
    "EMAIL_HOST=mail.example.com\nSMTP_PORT=587\nSMTP_USER=me@example."
    "com\nEMAIL_PASSWORD=secret\nIMAP_PORT=993\n";

TEST(MailEnvParse, Lines) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    std::optional<std::string> value;
  };
  // Each case parses one text and looks up one key; std::nullopt means the key must be absent, not
  // merely empty.
  const Case cases[] = {
      {"spaces around = and single quotes", "  KEY =  'value'   \n", "KEY", "value"},
      {"double-quoted \\n", "KEY=\"a\\nb\"", "KEY", "a\nb"},
      {"single-quoted \\n", "KEY='a\\nb'", "KEY", "a\nb"},
      {"escapes", R"(KEY="q\"b\\s\tz\")", "KEY", "q\"b\\s\\tz\\"},
      {"comment line with =", "# KEY=x\n", "KEY", std::nullopt},
      {"indented comment", "   #KEY=x", "KEY", std::nullopt},
      {"a comment is no setting of any name", "# KEY=x\n", "# KEY", std::nullopt},
      {"hash inside value", "KEY=a # b", "KEY", "a # b"},
      {"no =", "KEY\n", "KEY", std::nullopt},
      {"later wins", "KEY=1\r\nKEY=2\r\n", "KEY", "2"},
      {"empty key", "=v", "", "v"},
      {"lone quote", "KEY=\"", "KEY", "\""},
      {"mismatched quotes", "KEY=\"a'", "KEY", "\"a'"},
      {"no export prefix", "export KEY=v", "export KEY", "v"},
      {"no expansion", "KEY=$HOME", "KEY", "$HOME"},
  };
  for (const auto& c : cases) {
    auto values = parse_mail_env(c.text);
    auto it = values.find(c.key);
    // Mapping to an optional keeps an absent key apart from an empty value.
    std::optional<std::string> found = it == values.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(found, c.value) << c.name;
  }
}

TEST(MailEnvParse, QuotingRoundTrips) {
  // The values include an empty string, a literal backslash before n that must not become a line
  // feed, single quotes, and a trailing space that survives because it sits inside the quotes.
  for (std::string value : {"", "plain", "a\"b", "back\\slash", "line\nfeed", "\\n literal", "'single'", "末尾 "}) {
    EXPECT_EQ(unquote_env_value(quote_env_value(value)), value) << value;
  }
  // The exact quoted form, not only the round trip, is fixed here.
  EXPECT_EQ(quote_env_value("p\"w\\d\n"), R"("p\"w\\d\n")");
}

class MailSettingsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Two levels below the temporary directory, so the search must climb to find a file written at
  // the top.
  std::filesystem::path nested_ = dir_ / "a" / "b";
  void SetUp() override { std::filesystem::create_directories(nested_); }
};

TEST_F(MailSettingsTest, FindsTheFileInTheNearestParent) {
  write_file(dir_ / ".env.mail", kComplete);
  ScopedCwd cwd(nested_);
  EXPECT_EQ(find_mail_env_path(), dir_ / ".env.mail");
  auto settings = get_settings();
  ASSERT_TRUE(settings.has_value()) << settings.error();
  // The dump has hasPassword but never the password itself.
  EXPECT_EQ(to_json(*settings).dump(),
            R"({"host":"mail.example.com","smtpPort":"587","smtpUser":"me@example.com","imapPort":"993",)"
            R"("hasPassword":true,"configured":true})");
  // load_mail_env does hand back the password, unlike get_settings.
  EXPECT_EQ(load_mail_env().value().password, "secret");
}

TEST_F(MailSettingsTest, LoadReportsTheFirstMissingKey) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string error;
  };
  // The quoted spaces for SMTP_PORT pass the parser but are trimmed to nothing by load_mail_env;
  // the quoted empty password fails the same way.
  const Case cases[] = {
      {"no file", std::nullopt, ".env.mail was not found"},
      {"no host", "SMTP_PORT=1", "EMAIL_HOST is missing in .env.mail"},
      {"blank smtp port", "EMAIL_HOST=h\nSMTP_PORT='  '", "SMTP_PORT is missing in .env.mail"},
      {"blank password",
       "EMAIL_HOST=h\nSMTP_PORT=1\nSMTP_USER=u\nEMAIL_PASSWORD=\"\"\nIMAP_PORT="
       "2",
       "EMAIL_PASSWORD is missing in .env.mail"},
      {"no imap port", "EMAIL_HOST=h\nSMTP_PORT=1\nSMTP_USER=u\nEMAIL_PASSWORD=p", "IMAP_PORT is missing in .env.mail"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_file(dir / ".env.mail", *c.file);
    ScopedCwd cwd(dir.path());
    auto env = load_mail_env();
    ASSERT_FALSE(env.has_value()) << c.name;
    EXPECT_EQ(env.error(), c.error) << c.name;
  }
}

TEST_F(MailSettingsTest, BlankPasswordIsNotConfigured) {
  // The host's spaces are trimmed by the parser, while the password's quoted spaces survive
  // parsing but are blank, so neither flag is set.
  write_file(dir_ / ".env.mail",
             "EMAIL_HOST= h \nSMTP_PORT=1\nSMTP_USER=u\nEMAIL_PASSWORD='   "
             "'\nIMAP_PORT=2\n");
  ScopedCwd cwd(dir_.path());
  auto settings = get_settings().value();
  EXPECT_EQ(settings.host, "h");
  EXPECT_FALSE(settings.has_password);
  EXPECT_FALSE(settings.configured);
}

TEST_F(MailSettingsTest, SaveCases) {
  struct Case {
    const char* name;
    std::optional<std::string> old_file;
    ImapSmtpMailSettingsPayload payload;
    std::string expected;  // file content, or the error
    bool fails;
  };
  // Host and password are padded to check trimming; the password's quote and backslash check
  // escaping, and it is written as "new\"pw\\".
  const ImapSmtpMailSettingsPayload full{" mail.example.com ", "587", "me@example.com", "993", " new\"pw\\ "};
  // In the kept-password case the stored ' kept ' is reused with its spaces and the other lines
  // are dropped. A payload password of only spaces counts as none, so the stored empty password is
  // written as "". With neither a file nor a password, the save fails.
  const Case cases[] = {
      {"fresh file", std::nullopt, full,
       "EMAIL_HOST=\"mail.example.com\"\nSMTP_PORT=\"587\"\nSMTP_USER=\"me@"
       "example.com\"\n"
       "EMAIL_PASSWORD=\"new\\\"pw\\\\\"\nIMAP_PORT=\"993\"\n",
       false},
      {"keeps the stored password and drops other lines",
       "# comment\nOTHER=1\nEMAIL_PASSWORD=' kept '\n\n",
       {"h", "1", "u", "2", std::nullopt},
       "EMAIL_HOST=\"h\"\nSMTP_PORT=\"1\"\nSMTP_USER=\"u\"\nEMAIL_PASSWORD=\" "
       "kept \"\nIMAP_PORT=\"2\"\n",
       false},
      {"blank password keeps an empty stored one",
       "EMAIL_PASSWORD=\n",
       {"h", "1", "u", "2", "  "},
       "EMAIL_HOST=\"h\"\nSMTP_PORT=\"1\"\nSMTP_USER=\"u\"\nEMAIL_PASSWORD="
       "\"\"\nIMAP_PORT=\"2\"\n",
       false},
      {"no password anywhere", std::nullopt, {"h", "1", "u", "2", std::nullopt}, "EMAIL_PASSWORD is required", true},
      {"blank host", "EMAIL_PASSWORD=x\n", {" \u3000", "1", "u", "2", "p"}, "EMAIL_HOST is required", true},
      {"blank smtp port", std::nullopt, {"h", "", "u", "2", "p"}, "SMTP_PORT is required", true},
      {"blank user", std::nullopt, {"h", "1", " ", "2", "p"}, "SMTP_USER is required", true},
      {"blank imap port", std::nullopt, {"h", "1", "u", "", "p"}, "IMAP_PORT is required", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.old_file) write_file(dir / ".env.mail", *c.old_file);
    ScopedCwd cwd(dir.path());
    auto saved = save_settings(c.payload);
    if (c.fails) {
      ASSERT_FALSE(saved.has_value()) << c.name;
      EXPECT_EQ(saved.error(), c.expected) << c.name;
      // A failed save must neither create a file nor change an existing one.
      EXPECT_EQ(std::filesystem::exists(dir / ".env.mail"), c.old_file.has_value()) << c.name;
      if (c.old_file) {
        EXPECT_EQ(read_file(dir / ".env.mail"), *c.old_file) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
    EXPECT_EQ(read_file(dir / ".env.mail"), c.expected) << c.name;
    // The returned settings must equal what parsing the written file gives.
    EXPECT_EQ(*saved, mail_settings_from_values(parse_mail_env(c.expected))) << c.name;
    // Only the settings file is left: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.name;
  }
}

TEST_F(MailSettingsTest, SavedFileIsOwnerOnlyAndReplacesTheFoundFile) {
  write_file(dir_ / ".env.mail", "EMAIL_PASSWORD=old\n");
  ::chmod((dir_ / ".env.mail").c_str(), 0644);
  // Saving from the nested directory must replace the parent's file, not create a new one here.
  ScopedCwd cwd(nested_);
  auto saved = save_settings({"h", "1", "u", "2", std::nullopt});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->configured);
  EXPECT_FALSE(std::filesystem::exists(nested_ / ".env.mail"));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / ".env.mail").c_str(), &info), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(get_settings().value().smtp_user, "u");
}

TEST_F(MailSettingsTest, WriteFailureNamesThePath) {
  // Root is not stopped by directory permissions, so the failure could not be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ScopedCwd cwd(dir_.path());
  ::chmod(dir_.path().c_str(), 0555);
  auto saved = save_settings({"h", "1", "u", "2", "p"});
  ::chmod(dir_.path().c_str(), 0755);
  ASSERT_FALSE(saved.has_value());
  // The error names the target path, followed by os_error_text for EACCES.
  EXPECT_EQ(saved.error(), "failed to write " + (dir_ / ".env.mail").string() + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace velmora::mail_imap_smtp
