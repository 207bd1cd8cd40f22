// Gmail against a local server standing in for the Gmail API.

#include <gtest/gtest.h>

#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"
#include "mail/mail.h"

namespace velmora::mail {
namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::ScriptedResponse;

// Wraps a JSON value as a 200 answer for the local server to return.
ScriptedResponse ok(const json& body) { return {.status = 200, .headers = {}, .body = body.dump()}; }

MailOAuthContext gmail_context() {
  return {.provider = "google_mail",
          .account_id = "int-1",
          .account_email = "me@example.com",
          .display_name = "Me",
          .access_token = "  tok-1 ",
          .sender_email = std::nullopt};
}

// Each field of this answer tests one rule. The lower-case "subject" still fills the subject, the
// integer 7 in labelIds is left out of the flags, and the first "To" header has a non-string
// value, so the second "To" supplies the address.
json metadata(const std::string& id, const std::string& subject) {
  return {{"id", id},
          {"labelIds", {"INBOX", 7, "UNREAD"}},
          {"payload",
           {{"headers",
             {{{"name", "subject"}, {"value", subject}},
              {{"name", "From"}, {"value", "Ann <ann@example.com>"}},
              {{"name", "To"}, {"value", 5}},
              {{"name", "To"}, {"value", "me@example.com"}},
              {{"name", "Date"}, {"value", "Tue, 1 Dec 2026 10:00:00 +0900"}}}}}}};
}

// server_ is declared before base_, so it is built first and its base_url() can be read while
// base_ is initialised. The trailing "/" tests how the base is joined to paths.
class GmailTest : public ::testing::Test {
 protected:
  LocalHttpServer server_;
  ScopedEnv base_{"GMAIL_API_BASE_URL", server_.base_url() + "/"};
};

TEST_F(GmailTest, ListFetchesMetadataOfEachMessageInOrder) {
  // The middle entry has a threadId but no id, so it is skipped. That leaves two metadata fetches
  // and three requests in all.
  server_.enqueue(ok({{"messages", {{{"id", "m1"}}, {{"threadId", "no-id"}}, {{"id", "m2"}}}}}));
  server_.enqueue(ok(metadata("m1", "First")));
  server_.enqueue(ok(metadata("m2", "Second")));

  // An all-space folder is treated as absent, which is why the list target asks for
  // labelIds=INBOX.
  auto envelopes = list_envelopes(gmail_context(), std::optional<std::string>("  "));
  ASSERT_TRUE(envelopes.has_value()) << envelopes.error();
  EXPECT_EQ(to_json(*envelopes).dump(),
            R"([{"id":"m1","subject":"First","from":"Ann <ann@example.com>","to":"me@example.com",)"
            R"("date":"Tue, 1 Dec 2026 10:00:00 +0900","flags":["INBOX","UNREAD"]},)"
            R"({"id":"m2","subject":"Second","from":"Ann <ann@example.com>","to":"me@example.com",)"
            R"("date":"Tue, 1 Dec 2026 10:00:00 +0900","flags":["INBOX","UNREAD"]}])");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/gmail/v1/users/me/messages?maxResults=20&labelIds=INBOX");
  EXPECT_EQ(requests[1].target,
            "/gmail/v1/users/me/messages/"
            "m1?format=metadata&metadataHeaders=Subject&metadataHeaders=From"
            "&metadataHeaders=To&metadataHeaders=Date");
  // path leaves out the query string, while target includes it.
  EXPECT_EQ(requests[2].path, "/gmail/v1/users/me/messages/m2");
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
}

// Three ids are listed, but the second metadata fetch (for m2) returns 404. The loop stops there,
// so only three requests are made and m1's envelope is discarded too.
TEST_F(GmailTest, FailingThirdRequestFailsTheWholeList) {
  server_.enqueue(ok({{"messages", {{{"id", "m1"}}, {{"id", "m2"}}, {{"id", "m3"}}}}}));
  server_.enqueue(ok(metadata("m1", "First")));
  server_.enqueue({.status = 404, .headers = {}, .body = R"({"error":"gone"})"});

  auto envelopes = list_envelopes(gmail_context(), std::optional<std::string>("Label_9"));
  ASSERT_FALSE(envelopes.has_value());
  // A non-2xx answer reads as "<label> failed: <status> <reason phrase> <body>".
  EXPECT_EQ(envelopes.error(), R"(Gmail message metadata failed: 404 Not Found {"error":"gone"})");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);  // m3 is never asked for
  EXPECT_EQ(requests[0].target, "/gmail/v1/users/me/messages?maxResults=20&labelIds=Label_9");
}

TEST_F(GmailTest, EmptyMailboxAndAnswerErrors) {
  // An answer with no "messages" key, as Gmail gives for an empty label, lists nothing and
  // triggers no metadata fetches.
  server_.enqueue(ok({{"resultSizeEstimate", 0}}));
  EXPECT_TRUE(list_envelopes(gmail_context(), std::nullopt).value().empty());
  EXPECT_EQ(server_.requests().size(), 1u);

  server_.enqueue({.status = 401, .headers = {}, .body = "denied"});
  EXPECT_EQ(list_envelopes(gmail_context(), std::nullopt).error(), "Gmail list failed: 401 Unauthorized denied");
  // A 200 whose body is not JSON fails with a parse message that ends by quoting the body after ".
  // output: ".
  server_.enqueue({.status = 200, .headers = {}, .body = "not json"});
  auto read = read_message(gmail_context(), "m1");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().starts_with("Gmail message read JSON parse failed: ")) << read.error();
  EXPECT_TRUE(read.error().ends_with(". output: not json")) << read.error();
}

TEST_F(GmailTest, ReadFindsNestedPlainTextAndFallsBackToTheSnippet) {
  const std::string plain = base64url_encode("本文です\nline 2");
  // The text/html part comes first and is passed over. The text/plain part sits one level down
  // inside multipart/alternative, so the search must go depth first into nested parts. The snippet
  // is ignored once a usable part is found.
  json multipart = {{"id", "m1"},
                    {"snippet", "snip"},
                    {"payload",
                     {{"mimeType", "multipart/mixed"},
                      {"parts",
                       {{{"mimeType", "text/html"}, {"body", {{"data", base64url_encode("<p>html</p>")}}}},
                        {{"mimeType", "multipart/alternative"},
                         {"parts", {{{"mimeType", "text/plain"}, {"body", {{"data", plain}}}}}}}}}}}};
  server_.enqueue(ok(multipart));
  // The id is trimmed before it is put into the URL, and non-ASCII text survives the base64url
  // round trip.
  EXPECT_EQ(read_message(gmail_context(), "  m1 ").value(), "本文です\nline 2");
  EXPECT_EQ(server_.requests().back().target, "/gmail/v1/users/me/messages/m1?format=full");

  // Padded data does not decode, so the snippet answers.
  json padded = {{"snippet", "the snippet"}, {"payload", {{"mimeType", "text/plain"}, {"body", {{"data", "aGk="}}}}}};
  server_.enqueue(ok(padded));
  EXPECT_EQ(read_message(gmail_context(), "m2").value(), "the snippet");

  // Invalid UTF-8 and blank text also fall through; no snippet gives "".
  json blank = {{"payload",
                 {{"parts",
                   {{{"mimeType", "text/plain"}, {"body", {{"data", base64url_encode("\xff\xfe")}}}},
                    {{"mimeType", "text/plain"}, {"body", {{"data", base64url_encode(" \n")}}}}}}}}};
  server_.enqueue(ok(blank));
  // Both plain parts fail, one as invalid UTF-8 and one as blank text, and there is no snippet
  // key, so the result is empty.
  EXPECT_EQ(read_message(gmail_context(), "m3").value(), "");
}

TEST_F(GmailTest, SendPostsTheRawMessageByteForByte) {
  server_.enqueue(ok({{"id", "sent-1"}}));
  auto context = gmail_context();
  // The sender is trimmed but keeps its case in the From header.
  context.sender_email = " Alias@Example.com ";
  // The empty and trailing-space To entries test cleaning: the empty entry is dropped and the
  // other is trimmed. The blank Bcc entry leaves no Bcc header at all. The subject loses its outer
  // spaces.
  MailSendPayload payload{.to = {"a@example.com", "", "b@example.com "},
                          .cc = {"c@example.com"},
                          .bcc = {" "},
                          .subject = " こんにちは ",
                          .body = "一行目\r\n二行目\n\n"};
  ASSERT_TRUE(send_message(context, payload).has_value());

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/gmail/v1/users/me/messages/send");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  json body = json::parse(requests[0].body);
  ASSERT_EQ(body.size(), 1u);
  const std::string raw = body.at("raw").get<std::string>();
  EXPECT_EQ(raw.find('='), std::string::npos);
  // Headers appear in the order From, To, Subject, Cc, then the two content headers, each ending
  // in "\n". The body keeps its "\r\n", and one "\n" is added after it.
  EXPECT_EQ(base64url_decode(raw).value(),
            "From: Alias@Example.com\nTo: a@example.com, b@example.com\nSubject: "
            "こんにちは\nCc: c@example.com\n"
            "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
            "8bit\n\n一行目\r\n二行目\n\n\n");
}

// A CR LF inside the subject would start a new header line, so it is refused with a named-header
// error before any request is sent.
TEST_F(GmailTest, SendRefusesALineBreakInsideAHeaderWithoutARequest) {
  MailSendPayload payload{.to = {"a@example.com"}, .cc = {}, .bcc = {}, .subject = "Hi\r\nBcc: x@evil", .body = ""};
  EXPECT_EQ(send_message(gmail_context(), payload).error(), "Subject header must not contain a line break");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GmailTest, SendAsListIsSortedDefaultThenPrimaryThenAddress) {
  server_.enqueue(ok({{"sendAs",
                       {{{"sendAsEmail", "zed@example.com"}, {"isPrimary", true}},
                        {{"sendAsEmail", " B@Example.com "}, {"displayName", "  "}},
                        {{"sendAsEmail", "no-at-sign"}, {"isDefault", true}},
                        {{"sendAsEmail", "a@example.com"}},
                        {{"sendAsEmail", "Team@Example.com"},
                         {"displayName", " Team "},
                         {"isDefault", true},
                         {"verificationStatus", "accepted"}}}}}));
  auto senders = list_sender_addresses(gmail_context());
  ASSERT_TRUE(senders.has_value()) << senders.error();
  EXPECT_EQ(to_json(*senders).dump(),
            R"([{"id":"int-1:team@example.com","integrationId":"int-1","provider":"google_mail",)"
            R"("senderEmail":"team@example.com","displayName":"Team","isPrimary":false,"isDefault":true,)"
            R"("verificationStatus":"accepted"},)"
            R"({"id":"int-1:zed@example.com","integrationId":"int-1","provider":"google_mail",)"
            R"("senderEmail":"zed@example.com","displayName":null,"isPrimary":true,"isDefault":false,)"
            R"("verificationStatus":null},)"
            R"({"id":"int-1:a@example.com","integrationId":"int-1","provider":"google_mail",)"
            R"("senderEmail":"a@example.com","displayName":null,"isPrimary":false,"isDefault":false,)"
            R"("verificationStatus":null},)"
            R"({"id":"int-1:b@example.com","integrationId":"int-1","provider":"google_mail",)"
            R"("senderEmail":"b@example.com","displayName":null,"isPrimary":false,"isDefault":false,)"
            R"("verificationStatus":null}])");
  EXPECT_EQ(server_.requests().back().target, "/gmail/v1/users/me/settings/sendAs");

  // Nothing usable: the account's own address.
  server_.enqueue(ok({{"sendAs", {{{"sendAsEmail", "nobody"}}}}}));
  auto fallback = list_sender_addresses(gmail_context());
  ASSERT_EQ(fallback.value().size(), 1u);
  EXPECT_EQ((*fallback)[0], default_sender_address(gmail_context()));

  server_.enqueue({.status = 403, .headers = {}, .body = "no scope"});
  EXPECT_EQ(list_sender_addresses(gmail_context()).error(), "Gmail send-as failed: 403 Forbidden no scope");
}

// When the connection itself fails, the error says "request failed". That tells it apart from the
// "failed: <status>" text given for an HTTP error answer.
TEST(GmailTransport, RefusedConnectionNamesTheRequest) {
  testing::RefusingPort refusing;
  ScopedEnv base("GMAIL_API_BASE_URL", refusing.base_url());
  auto envelopes = list_envelopes(gmail_context(), std::nullopt);
  ASSERT_FALSE(envelopes.has_value());
  EXPECT_TRUE(envelopes.error().starts_with("Gmail list request failed: ")) << envelopes.error();
}

}  // namespace
}  // namespace velmora::mail
