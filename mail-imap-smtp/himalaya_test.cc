// The IMAP/SMTP operations against a `himalaya` stand-in on PATH that
// records its arguments, its configuration file (with the file's mode) and
// its standard input, and answers what the test scripted.

#include "mail-imap-smtp/himalaya.h"

#include <gtest/gtest.h>

#include "core/testing/test_support.h"

namespace velmora::mail_imap_smtp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kStandIn = R"SH(
record="$HIMALAYA_RECORD"
: > "$record/args"
previous=""
for arg in "$@"; do
  printf '%s\n' "$arg" >> "$record/args"
  if [ "$previous" = "--config" ]; then
    cp "$arg" "$record/config"
    stat -c %a "$arg" > "$record/mode"
  fi
  previous="$arg"
done
cat > "$record/input"
[ -f "$record/stdout" ] && cat "$record/stdout"
[ -f "$record/stderr" ] && cat "$record/stderr" >&2
exit "$(cat "$record/exit" 2>/dev/null || echo 0)"
)SH";

// Each test gets fresh folders for the script, the records, TMPDIR and the project. The ScopedEnv
// and ScopedCwd members read the TempDir paths declared above them, so the members must keep this
// order.
class HimalayaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_script(bin_ / "himalaya", kStandIn);
    fs::create_directories(record_.path());
    write_file(project_ / ".env.mail",
               "EMAIL_HOST=imap.example.com\nSMTP_PORT=587\nSMTP_USER=me@example.com\n"
               "EMAIL_PASSWORD='p\"w\\\\d'\nIMAP_PORT=' 143'\n");
  }

  // All three files are written on every call, so a step's stderr or exit code never carries over
  // into the next run.
  void answer(std::string_view stdout_text, int exit_code = 0, std::string_view stderr_text = "") {
    write_file(record_ / "stdout", stdout_text);
    write_file(record_ / "stderr", stderr_text);
    write_file(record_ / "exit", std::to_string(exit_code));
  }
  // Splits the args record on newlines; every line ends with one, so no empty element is added at
  // the end.
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::string all = read_file(record_ / "args");
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find('\n', start);
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // Configuration files left behind in the temporary folder.
  std::size_t leftover_configs() const {
    // Counts every entry in the config folder under the test's TMPDIR; zero after a call shows
    // that the file was unlinked.
    fs::path dir = temp_ / "velmora-himalaya";
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
  }

  TempDir bin_;
  TempDir record_;
  TempDir temp_;
  TempDir project_;
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ScopedEnv record_env_{"HIMALAYA_RECORD", record_.path().string()};
  ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  ScopedCwd cwd_{project_.path()};
};

const std::string kConfig =
    "[accounts.velmora]\n"
    "default = true\n"
    "\n"
    "imap.server = \"imap://imap.example.com:143\"\n"
    "imap.starttls = true\n"
    "imap.sasl.plain.username = \"me@example.com\"\n"
    "imap.sasl.plain.password.raw = \"p\\\"w\\\\d\"\n"
    "\n"
    "smtp.server = \"smtp://imap.example.com:587\"\n"
    "smtp.starttls = true\n"
    "smtp.sasl.plain.username = \"me@example.com\"\n"
    "smtp.sasl.plain.password.raw = \"p\\\"w\\\\d\"\n";

TEST_F(HimalayaTest, ListWritesAnOwnerOnlyConfigAndRemovesIt) {
  answer(R"({"items":[{"id":"7","subject":"Hi","from":{"name":"Ann","addr":"ann@example.com"},"date":"2026-12-01",)"
         R"("flags":["Seen"]}]})");
  // clean_optional trims the account before it reaches the command line.
  auto envelopes = list_envelopes(std::optional<std::string>(" work "), std::optional<std::string>("INBOX"));
  ASSERT_TRUE(envelopes.has_value()) << envelopes.error();
  EXPECT_EQ(mail::to_json(*envelopes).dump(),
            R"([{"id":"7","subject":"Hi","from":"ann@example.com","to":"","date":"2026-12-01","flags":["Seen"]}])");

  auto a = args();
  // The ten arguments are the three base ones, --account work, the three-word subcommand and
  // --mailbox INBOX.
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[0], "--json");
  EXPECT_EQ(a[1], "--config");
  // The file name carries a timestamp, so only its folder and the shape of its name are checked.
  EXPECT_EQ(fs::path(a[2]).parent_path(), temp_ / "velmora-himalaya");
  EXPECT_TRUE(a[2].find("/config-") != std::string::npos && a[2].ends_with(".toml")) << a[2];
  EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.end()),
            (std::vector<std::string>{"--account", "work", "imap", "envelope", "list", "--mailbox", "INBOX"}));
  EXPECT_EQ(read_file(record_ / "config"), kConfig);
  // stat ran while the file existed during the call, so 600 is the mode it had from creation.
  EXPECT_EQ(read_file(record_ / "mode"), "600\n");
  EXPECT_EQ(read_file(record_ / "input"), "");
  EXPECT_EQ(leftover_configs(), 0u);
}

TEST_F(HimalayaTest, ReadAndSendCommandLines) {
  answer(R"({"parts":[{"body":{"Text":"Hello\n"}}]})");
  // A blank folder is dropped, so no --mailbox follows the id.
  EXPECT_EQ(read_message(" 42 ", std::nullopt, std::optional<std::string>(" ")).value(), "Hello\n");
  auto a = args();
  EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.end()),
            (std::vector<std::string>{"imap", "message", "read", "42"}));

  answer("ignored output");
  // The non-ASCII subject and body pass through unencoded, which matches the 8bit transfer
  // encoding in the expected text.
  mail::MailSendPayload payload{.to = {"a@example.com"}, .cc = {}, .bcc = {}, .subject = "件名", .body = "本文"};
  ASSERT_TRUE(send_message(payload, std::nullopt).has_value());
  a = args();
  EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.end()), (std::vector<std::string>{"smtp", "messages", "send"}));
  // The whole raw message arrives as the client's stdin, and an empty cc list adds no Cc line.
  EXPECT_EQ(read_file(record_ / "input"),
            "From: me@example.com\nTo: a@example.com\nSubject: "
            "件名\nContent-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n本文\n");
  EXPECT_EQ(read_file(record_ / "mode"), "600\n");
  EXPECT_EQ(leftover_configs(), 0u);
}

TEST_F(HimalayaTest, FailingRunStillRemovesTheConfig) {
  // Exit 3 with both streams gives the combined error; the config was still written, and it is
  // gone afterwards.
  answer("partial", 3, "authentication failed");
  EXPECT_EQ(list_envelopes(std::nullopt, std::nullopt).error(),
            "himalaya failed: authentication failed stdout: partial");
  EXPECT_EQ(read_file(record_ / "config"), kConfig);
  EXPECT_EQ(leftover_configs(), 0u);

  // With only stdout written, the error is the stdout text alone.
  answer("only stdout", 1);
  mail::MailSendPayload payload{.to = {"a@example.com"}, .cc = {}, .bcc = {}, .subject = "s", .body = ""};
  EXPECT_EQ(send_message(payload, std::nullopt).error(), "himalaya failed: only stdout");
  EXPECT_EQ(leftover_configs(), 0u);

  // Exit 0 with non-JSON output fails in run_himalaya_json, and the error ends with the raw
  // output.
  answer("not json");
  auto read = read_message("1", std::nullopt, std::nullopt);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().starts_with("failed to parse himalaya JSON: ")) << read.error();
  EXPECT_TRUE(read.error().ends_with(". output: not json")) << read.error();
  EXPECT_EQ(leftover_configs(), 0u);
}

// The input checks run before anything is spawned, which the missing args record confirms.
TEST_F(HimalayaTest, ChecksComeBeforeAnyRun) {
  mail::MailSendPayload payload{.to = {" "}, .cc = {}, .bcc = {}, .subject = "s", .body = ""};
  EXPECT_EQ(send_message(payload, std::nullopt).error(), "recipient is required");
  payload.to = {"a@example.com"};
  // A line break in the subject would add a Bcc header, so it is rejected.
  payload.subject = "a\nBcc: x@evil";
  EXPECT_EQ(send_message(payload, std::nullopt).error(), "Subject header must not contain a line break");
  EXPECT_EQ(read_message("  ", std::nullopt, std::nullopt).error(), "message id is required");
  EXPECT_FALSE(fs::exists(record_ / "args"));

  // A missing settings file fails before any config file is written or any process runs.
  fs::remove(project_ / ".env.mail");
  EXPECT_EQ(list_envelopes(std::nullopt, std::nullopt).error(), ".env.mail was not found");
}

TEST_F(HimalayaTest, PortsChooseSchemesAndStartTls) {
  // Neither 993 nor 465 is 143 or 587, so both servers use the TLS schemes with starttls false.
  MailEnv env{"h", "465", "u", "p", "993"};
  std::string config = himalaya_config(env);
  EXPECT_NE(config.find("imap.server = \"imaps://h:993\"\nimap.starttls = false\n"), std::string::npos);
  EXPECT_NE(config.find("smtp.server = \"smtps://h:465\"\nsmtp.starttls = false\n"), std::string::npos);
}

TEST_F(HimalayaTest, Status) {
  // The trailing newline is trimmed from the version text.
  answer("himalaya v1.0.0\n");
  EXPECT_EQ(check_status().value(), "himalaya v1.0.0");
  EXPECT_EQ(args(), (std::vector<std::string>{"--version"}));
  answer("", 2, "broken");
  EXPECT_EQ(check_status().error(), "himalaya --version failed: broken");
}

// With an empty PATH the spawn fails, and the cause is the OS error text that ChildProcess
// reports.
TEST(HimalayaMissing, NotOnPath) {
  TempDir empty;
  TempDir project;
  write_file(project / ".env.mail",
             "EMAIL_HOST=h\nSMTP_PORT=1\nSMTP_USER="
             "u\nEMAIL_PASSWORD=p\nIMAP_PORT=2\n");
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv tmpdir("TMPDIR", empty.path().string());
  ScopedCwd cwd(project.path());
  const std::string cause = "No such file or directory (os error 2)";
  EXPECT_EQ(check_status().error(), "himalaya is not available: " + cause);
  EXPECT_EQ(list_envelopes(std::nullopt, std::nullopt).error(), "failed to start himalaya: " + cause);
  EXPECT_EQ(read_message("1", std::nullopt, std::nullopt).error(), "failed to start himalaya: " + cause);
  // The config folder was created under TMPDIR before each spawn failed, and it is empty because
  // every config file was removed.
  EXPECT_TRUE(fs::is_empty(empty.path() / "velmora-himalaya"));
}

}  // namespace
}  // namespace velmora::mail_imap_smtp
