// Outlook mail against a local server standing in for Microsoft Graph.

#include <gtest/gtest.h>

#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"
#include "mail/mail.h"

namespace velmora::mail {
namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::ScopedEnv;
using testing::ScriptedResponse;

ScriptedResponse ok(const json& body) { return {.status = 200, .headers = {}, .body = body.dump()}; }

// sender_email differs from account_email so the sender test can show which of the two Graph uses.
MailOAuthContext graph_context() {
  return {.provider = "microsoft_mail",
          .account_id = "int-2",
          .account_email = "me@outlook.example",
          .display_name = "Me",
          .access_token = "gtok",
          .sender_email = "ignored@outlook.example"};
}

class GraphTest : public ::testing::Test {
 protected:
  LocalHttpServer server_;
  // Unlike the Gmail fixture, the base has no trailing "/".
  ScopedEnv base_{"MICROSOFT_GRAPH_API_BASE_URL", server_.base_url()};
};

TEST_F(GraphTest, ListReadsEnvelopesInTheOrderReceived) {
  // g1 tests how fields are read. "from" becomes "Name <address>", and a recipient with an empty
  // emailAddress is skipped. A recipient with only a name contributes the name, the rest are
  // joined with ", ", and isRead true gives "Seen". g2 shows missing fields as empty strings, and
  // the numeric id 3 comes out as "3".
  server_.enqueue(ok({{"value",
                       {{{"id", "g1"},
                         {"subject", "Hello"},
                         {"from", {{"emailAddress", {{"name", "Bo"}, {"address", "bo@example.com"}}}}},
                         {"toRecipients",
                          {{{"emailAddress", {{"address", "me@outlook.example"}}}},
                           {{"emailAddress", json::object()}},
                           {{"emailAddress", {{"name", "Only Name"}}}}}},
                         {"receivedDateTime", "2026-12-01T01:02:03Z"},
                         {"isRead", true}},
                        {{"id", "g2"}, {"isRead", false}},
                        {{"id", 3}}}}}));
  // The folder argument is passed but has no effect on the Graph request.
  auto envelopes = list_envelopes(graph_context(), std::optional<std::string>("ignored"));
  ASSERT_TRUE(envelopes.has_value()) << envelopes.error();
  EXPECT_EQ(to_json(*envelopes).dump(),
            R"([{"id":"g1","subject":"Hello","from":"Bo <bo@example.com>","to":"me@outlook.example, Only Name",)"
            R"("date":"2026-12-01T01:02:03Z","flags":["Seen"]},)"
            R"({"id":"g2","subject":"","from":"","to":"","date":"","flags":[]},)"
            R"({"id":"3","subject":"","from":"","to":"","date":"","flags":[]}])");
  auto request = server_.requests().at(0);
  // Query keys and values are percent-encoded: "$" becomes %24, "," becomes %2C, and a space
  // becomes "+".
  EXPECT_EQ(request.target,
            "/v1.0/me/messages?%24top=20&%24orderby=receivedDateTime+desc"
            "&%24select=id%2Csubject%2Cfrom%2CtoRecipients%2CreceivedDateTime%"
            "2CisRead");
  EXPECT_EQ(request.header("Authorization"), "Bearer gtok");
}

TEST_F(GraphTest, ReadGivesTheBodyContentAsGraphHoldsIt) {
  server_.enqueue(ok({{"body", {{"contentType", "html"}, {"content", "<p>Hi</p>"}}}}));
  // The id is trimmed, and the HTML content comes back unconverted.
  EXPECT_EQ(read_message(graph_context(), " g1 ").value(), "<p>Hi</p>");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/messages/g1?%24select=body");

  server_.enqueue(ok({{"id", "g1"}}));
  // An answer with no body gives an empty string rather than an error.
  EXPECT_EQ(read_message(graph_context(), "g1").value(), "");

  server_.enqueue({.status = 404, .headers = {}, .body = "nope"});
  EXPECT_EQ(read_message(graph_context(), "g9").error(), "Microsoft Graph message read failed: 404 Not Found nope");
}

TEST_F(GraphTest, SendPostsSortedJsonWithCleanRecipients) {
  // 202 with an empty body is treated as success, since the send path never parses the answer.
  server_.enqueue({.status = 202, .headers = {}, .body = ""});
  // "Name <mailbox>" (a reply to a listed sender) goes as the bare mailbox.
  MailSendPayload payload{.to = {" a@example.com ", ""},
                          .cc = {" ", "Bob Smith < bob@example.com >", "<not an address>"},
                          .bcc = {"b@example.com\n"},
                          .subject = " Re: 件名 ",
                          .body = "本文\n"};
  ASSERT_TRUE(send_message(graph_context(), payload).has_value());
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1.0/me/sendMail");
  EXPECT_EQ(request.header("Authorization"), "Bearer gtok");
  // The expected text relies on sorted keys, so "bccRecipients" comes first and "saveToSentItems"
  // follows "message".
  EXPECT_EQ(request.body, R"({"message":{"bccRecipients":[{"emailAddress":{"address":"b@example.com"}}],)"
                          R"("body":{"content":"本文\n","contentType":"Text"},)"
                          R"("ccRecipients":[{"emailAddress":{"address":"bob@example.com"}},)"
                          R"({"emailAddress":{"address":"<not an address>"}}],)"
                          R"("subject":" Re: 件名 ","toRecipients":[{"emailAddress":{"address":"a@example.com"}}]},)"
                          R"("saveToSentItems":true})");

  server_.enqueue({.status = 400, .headers = {}, .body = "bad"});
  EXPECT_EQ(send_message(graph_context(), payload).error(), "Microsoft Graph send failed: 400 Bad Request bad");
}

// Graph's sender list is built from the context alone: sender_email is used over account_email,
// the id is "<account id>:<address>", and no request reaches the server.
TEST_F(GraphTest, SenderListIsTheAccountItself) {
  auto senders = list_sender_addresses(graph_context());
  ASSERT_EQ(senders.value().size(), 1u);
  EXPECT_EQ((*senders)[0].sender_email, "ignored@outlook.example");
  EXPECT_EQ((*senders)[0].id, "int-2:ignored@outlook.example");
  EXPECT_TRUE(server_.requests().empty());
}

// Both request paths report a transport failure with "request failed": send goes through
// http::send and list goes through send_for_json.
TEST(GraphTransport, RefusedConnection) {
  testing::RefusingPort refusing;
  ScopedEnv base("MICROSOFT_GRAPH_API_BASE_URL", refusing.base_url());
  MailSendPayload payload{.to = {"a@x"}, .cc = {}, .bcc = {}, .subject = "s", .body = ""};
  EXPECT_TRUE(send_message(graph_context(), payload).error().starts_with("Microsoft Graph send request failed: "));
  EXPECT_TRUE(
      list_envelopes(graph_context(), std::nullopt).error().starts_with("Microsoft Graph messages request failed: "));
}

}  // namespace
}  // namespace velmora::mail
