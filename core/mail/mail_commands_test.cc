// The mail rows of the command table: argument decoding and the choice of
// back end, called the way the dispatcher calls them.

#include <gtest/gtest.h>

#include "core/testing/command_table_fixture.h"
#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;
using testing::ScopedEnv;

using MailCommandsTest = testing::CommandTableTest;

// Without an OAuth context the account name is not looked at, so every call reports the missing
// settings file.
TEST_F(MailCommandsTest, NoOAuthContextMeansImapSmtp) {
  // Even an account name that looks like a cloud account goes to IMAP/SMTP,
  // which has no settings file here.
  EXPECT_EQ(call("mail_list_envelopes", R"({"account":"google_mail","folder":"INBOX","oauth":null})").error(),
            ".env.mail was not found");
  // Omitted optional keys behave the same as explicit nulls.
  EXPECT_EQ(call("mail_read_message", R"({"id":"1"})").error(), ".env.mail was not found");
  EXPECT_EQ(call("mail_send_message",
                 R"({"payload":{"to":["a@x"],"cc":[],"bcc":[],"subject":"s","body":""},"account":null,"oauth":null})")
                .error(),
            ".env.mail was not found");
}

TEST_F(MailCommandsTest, OAuthContextGoesToTheProvider) {
  LocalHttpServer server;
  // The server answers queued responses in order: first the message read, then the send.
  server.enqueue({.status = 200, .headers = {}, .body = R"({"body":{"content":"hello"}})"});
  server.enqueue({.status = 202, .headers = {}, .body = ""});
  // Points the Graph client at the local server.
  ScopedEnv base("MICROSOFT_GRAPH_API_BASE_URL", server.base_url());
  const std::string oauth =
      R"({"provider":"microsoft_mail","accountId":"i","accountEmail":"me@x","displayName":"Me","accessToken":"t"})";
  // The read answers the message body content as a plain JSON string.
  EXPECT_EQ(call("mail_read_message", R"({"id":"m1","account":null,"folder":"INBOX","oauth":)" + oauth + "}").value(),
            "hello");
  EXPECT_EQ(call("mail_send_message",
                 R"({"payload":{"to":["a@x"],"cc":[],"bcc":[],"subject":"s","body":""},"oauth":)" + oauth + "}")
                .value(),
            "sent");
  // The expected sender comes entirely from the context's fields, with an id made of accountId and
  // accountEmail joined by ":".
  EXPECT_EQ(call("mail_list_sender_addresses", R"({"oauth":)" + oauth + "}").value().dump(),
            R"([{"id":"i:me@x","integrationId":"i","provider":"microsoft_mail","senderEmail":"me@x",)"
            R"("displayName":"Me","isPrimary":true,"isDefault":true,"verificationStatus":null}])");
}

// A missing required key gives the "missing required key" error, while a present value that fails
// to decode gives "invalid args" with the field name and cause.
TEST_F(MailCommandsTest, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"mail_send_message", R"({"payload":{"to":[],"cc":[],"bcc":[],"body":""}})",
       "invalid args `payload` for command `mail_send_message`: missing field "
       "`subject`"},
      {"mail_send_message", R"({"payload":{"to":"a@x","cc":[],"bcc":[],"subject":"","body":""}})",
       "invalid args `payload` for command `mail_send_message`: invalid type: "
       "string \"a@x\", expected a sequence"},
      {"mail_list_sender_addresses", "{}", "command mail_list_sender_addresses missing required key oauth"},
      {"mail_list_envelopes", R"({"oauth":{"provider":"google_mail"}})",
       "invalid args `oauth` for command `mail_list_envelopes`: missing field "
       "`accountId`"},
      {"mail_read_message", "{}", "command mail_read_message missing required key id"},
      {"mail_save_imap_smtp_settings", R"({"payload":{"host":"h","smtpPort":"1","smtpUser":"u"}})",
       "invalid args `payload` for command `mail_save_imap_smtp_settings`: "
       "missing field `imapPort`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
}

TEST_F(MailCommandsTest, SettingsRoundTrip) {
  // Before any save, reading the settings fails.
  EXPECT_EQ(call("mail_get_imap_smtp_settings", "{}").error(), ".env.mail was not found");
  auto saved = call("mail_save_imap_smtp_settings",
                    R"({"payload":{"host":"h","smtpPort":"587","smtpUser":"u@x","imapPort":"993","password":"pw"}})");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string expected =
      R"({"host":"h","smtpPort":"587","smtpUser":"u@x","imapPort":"993","hasPassword":true,"configured":true})";
  EXPECT_EQ(saved->dump(), expected);
  // A later get returns exactly what the save answered.
  EXPECT_EQ(call("mail_get_imap_smtp_settings", "{}").value().dump(), expected);
}

}  // namespace
}  // namespace velmora
