/*
 * Tests the text rules of text.cc and the dispatch rules of mail.h without using the network: each
 * dispatch case either touches no provider or fails before a request would be made. context()
 * gives a Google account whose e-mail has an "@" and whose token is non-blank. payload() gives a
 * sendable message with empty cc and bcc, so each test changes only the field it exercises.
 */
#include "mail/text.h"

#include <gtest/gtest.h>

#include "mail/mail.h"

namespace velmora::mail {
namespace {

using nlohmann::json;

// The provider kind is the only thing a caller picks; the dispatch tests pass wrong kinds here.
MailOAuthContext context(std::string provider = "google_mail") {
  return {.provider = std::move(provider),
          .account_id = "acct-1",
          .account_email = "me@example.com",
          .display_name = "Me",
          .access_token = "token",
          .sender_email = std::nullopt};
}

MailSendPayload payload(std::vector<std::string> to, std::string subject) {
  return {.to = std::move(to), .cc = {}, .bcc = {}, .subject = std::move(subject), .body = "body"};
}

TEST(MailText, ValueToString) {
  struct Case {
    const char* name;
    json value;
    std::optional<std::string> expected;
  };
  // The object cases pin the precedence of value_to_string: addr, address and email beat name, in
  // that fixed order, and a null addr falls through to name and mailbox.
  const Case cases[] = {
      {"null", nullptr, std::nullopt},
      {"true", true, "true"},
      {"number", 42, "42"},
      {"float", 1.5, "1.5"},
      {"string", "a b", "a b"},
      {"name and addr", {{"name", "N"}, {"addr", "n@x"}}, "n@x"},
      {"name and mailbox", {{"name", "N"}, {"mailbox", "n@x"}}, "N <n@x>"},
      {"only mailbox", {{"mailbox", "n@x"}}, "n@x"},
      {"addr null falls to name", {{"addr", nullptr}, {"name", "N"}}, "N"},
      {"address before email", {{"email", "e@x"}, {"address", "a@x"}}, "a@x"},
      {"empty object", json::object(), std::nullopt},
      {"array", json::array({{{"name", "A"}, {"addr", "a@x"}}, nullptr, {{"name", "B"}}}), "a@x, B"},
      {"empty array", json::array(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(value_to_string(c.value), c.expected) << c.name;
}

TEST(MailText, HeaderAndAddressRules) {
  // Inner line breaks survive as spaces here; raw_message refuses them before it sanitises
  // anything.
  EXPECT_EQ(sanitize_header("  a\r\nb \n"), "a  b");
  EXPECT_EQ(clean_addresses({"a@x", " ", "c@x\n"}), "a@x, c@x");
  // The ideographic space U+3000 counts as blank for the trim.
  EXPECT_EQ(clean_optional(std::optional<std::string>(" \u3000")), std::nullopt);
  EXPECT_EQ(clean_optional(std::optional<std::string>(" x ")), "x");
}

TEST(MailText, FromAddressAndDefaultSender) {
  auto c = context();
  c.sender_email = " Alias@Example.COM ";
  EXPECT_EQ(oauth_from_address(c), "Alias@Example.COM");
  c.sender_email = "no-at";
  c.account_email = "also-none";
  c.display_name = " shown@example.com ";
  EXPECT_EQ(oauth_from_address(c), "shown@example.com");
  c.display_name = "Shown";
  // accountId is given spaces so that the next checks show where it is trimmed and where it is
  // kept.
  c.account_id = " acct ";
  EXPECT_EQ(oauth_from_address(c), "acct");

  auto sender = default_sender_address(c);
  // The id keeps the untrimmed accountId before the colon and the trimmed From address after it.
  EXPECT_EQ(sender.id, " acct :acct");
  EXPECT_EQ(sender.display_name, "Shown");
  EXPECT_TRUE(sender.is_primary && sender.is_default);
  // Pins the JSON key names, their order, and null for a missing verification status.
  EXPECT_EQ(to_json(sender).dump(),
            R"({"id":" acct :acct","integrationId":" acct ","provider":"google_mail","senderEmail":"acct",)"
            R"("displayName":"Shown","isPrimary":true,"isDefault":true,"verificationStatus":null})");
}

TEST(MailText, SendChecksComeFirstAndInOrder) {
  // Both fields are bad here, yet only the recipient error is reported, because it is checked
  // first.
  EXPECT_EQ(check_send_payload(payload({"", "  "}, "")).error(), "recipient is required");
  EXPECT_EQ(check_send_payload(payload({"a@x"}, "\n")).error(), "subject is required");
  EXPECT_TRUE(check_send_payload(payload({"a@x"}, "s")).has_value());
}

TEST(MailText, RawMessage) {
  // Covers several cases at once: blank To entries are dropped, a Cc list that is blank throughout
  // gets no header, trailing breaks are trimmed rather than refused, and the body is kept byte for
  // byte.
  MailSendPayload p{.to = {"a@x", " ", "b@x\n"}, .cc = {""}, .bcc = {}, .subject = " 件名 ", .body = " body\r\n"};
  EXPECT_EQ(raw_message(p, " me@x ").value(),
            "From: me@x\nTo: a@x, b@x\nSubject: 件名\nContent-Type: "
            "text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n body\r\n\n");
  p.cc = {"c@x"};
  p.bcc = {"d@x"};
  EXPECT_EQ(raw_message(p, "me@x").value(),
            "From: me@x\nTo: a@x, b@x\nSubject: 件名\nCc: c@x\nBcc: "
            "d@x\nContent-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n body\r\n\n");
}

TEST(MailText, LineBreaksInsideHeaderValuesAreRefused) {
  struct Case {
    const char* name;
    MailSendPayload payload;
    std::string from;
    std::string error;
  };
  const Case cases[] = {
      {"subject", payload({"a@x"}, "Hi\r\nBcc: victim@x"), "me@x", "Subject header must not contain a line break"},
      {"to", payload({"a@x\nBcc: v@x"}, "s"), "me@x", "To header must not contain a line break"},
      {"cc", {{"a@x"}, {"c@x\rX: y"}, {}, "s", ""}, "me@x", "Cc header must not contain a line break"},
      {"bcc", {{"a@x"}, {}, {"d\n@x"}, "s", ""}, "me@x", "Bcc header must not contain a line break"},
      {"from", payload({"a@x"}, "s"), "me@x\nX: y", "From header must not contain a line break"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_message(c.payload, c.from).error(), c.error) << c.name;
}

TEST(MailText, Base64Url) {
  // Two bytes give three characters and no padding, and both of the alphabet's own characters
  // appear.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(base64url_decode(base64url_encode("こんにちは\n")), "こんにちは\n");
  // In turn, these are: padding, white space, a standard-alphabet '+', leftover bits that are not
  // zero, and a single character.
  for (const char* bad : {"aGk=", "aG k", "aGk+", "aGl", "a"}) {
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  }
  // These are the same leading letters as "aGl", but the leftover bits are zero, so this one
  // decodes.
  EXPECT_EQ(base64url_decode("aGk"), "hi");
}

// The non-ASCII capitals Ä and Ü go through the locale path.
TEST(MailText, UnicodeLowerCase) { EXPECT_EQ(to_lower("ÄBC@Ünï.Example"), "äbc@ünï.example"); }

TEST(MailDispatch, ProviderKindsAreWholeCaseSensitiveStrings) {
  // imap_smtp is refused as well, because these calls handle only the two OAuth kinds.
  for (const char* kind : {"Google_mail", " google_mail", "imap_smtp"}) {
    auto c = context(kind);
    std::string expected = std::string("unsupported mail OAuth provider: ") + kind;
    EXPECT_EQ(list_envelopes(c, std::nullopt).error(), expected);
    EXPECT_EQ(read_message(c, "id").error(), expected);
    EXPECT_EQ(send_message(c, payload({"a@x"}, "s")).error(), expected);
    EXPECT_EQ(list_sender_addresses(c).error(), expected);
  }
  // The payload checks and the id check come before the provider.
  EXPECT_EQ(send_message(context("x"), payload({" "}, "s")).error(), "recipient is required");
  EXPECT_EQ(read_message(context("x"), " ").error(), "message id is required");
}

TEST(MailDispatch, BlankTokenFailsBeforeAnyRequest) {
  // No base address is set: a request would go to the public endpoint, so an
  // answer other than the token error would show a request was attempted.
  for (const char* kind : {"google_mail", "microsoft_mail"}) {
    auto c = context(kind);
    c.access_token = " \t ";
    EXPECT_EQ(list_envelopes(c, std::nullopt).error(), "mail OAuth access token is empty") << kind;
    EXPECT_EQ(read_message(c, "id").error(), "mail OAuth access token is empty") << kind;
    EXPECT_EQ(send_message(c, payload({"a@x"}, "s")).error(), "mail OAuth access token is empty") << kind;
  }
}

}  // namespace
}  // namespace velmora::mail
