/*
 * Pins down in table-driven cases which answer shapes parse_envelopes, parse_envelope and
 * message_text accept, and what each falls back to when a shape does not match. The expected
 * values come from the parsers' key order and type checks.
 */
#include "mail-imap-smtp/message.h"

#include <gtest/gtest.h>

namespace velmora::mail_imap_smtp {
namespace {

using nlohmann::json;

TEST(HimalayaAnswers, EnvelopeListShapes) {
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> ids;
  };
  // Each case gives an answer and the envelope ids expected in order; the "envelopes not an array"
  // case shows that "items" is not consulted once "envelopes" exists.
  const Case cases[] = {
      {"array", json::array({{{"id", "1"}}, {{"id", "2"}}}), {"1", "2"}},
      {"envelopes", {{"envelopes", {{{"id", "e"}}}}, {"items", {{{"id", "i"}}}}}, {"e"}},
      {"items without envelopes", {{"items", {{{"id", "i"}}}}}, {"i"}},
      {"envelopes not an array", {{"envelopes", "x"}, {"items", {{{"id", "i"}}}}}, {}},
      {"scalar", 5, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& envelope : parse_envelopes(c.answer)) ids.push_back(envelope.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(HimalayaAnswers, EnvelopeFieldsFromTheFirstKeyPresent) {
  // The null "id" stops the search, so uid 42 is ignored; "sender" loses to "from"; the
  // "recipients" array is joined with ", "; and the numeric receivedAt turns into its decimal
  // text.
  auto envelope = parse_envelope({{"id", nullptr},
                                  {"uid", 42},
                                  {"subject", "件名"},
                                  {"from", {{"name", "Ann"}, {"addr", "ann@example.com"}}},
                                  {"sender", "ignored"},
                                  {"recipients", {{{"name", "Bo"}}, {{"addr", "c@example.com"}}}},
                                  {"receivedAt", 1700000000},
                                  {"flags", {"Seen", 3, "Flagged"}}});
  // Comparing the whole to_json dump checks every field at once, including that the non-string
  // flag 3 was dropped.
  EXPECT_EQ(mail::to_json(envelope).dump(),
            R"({"id":"","subject":"件名","from":"ann@example.com","to":"Bo, c@example.com",)"
            R"("date":"1700000000","flags":["Seen","Flagged"]})");
  // A "from" object with only a name gives that name.
  EXPECT_EQ(parse_envelope({{"messageId", "<m@x>"}, {"from", {{"name", "Only"}}}}).from, "Only");
  EXPECT_EQ(parse_envelope({{"messageId", "<m@x>"}}).id, "<m@x>");
}

TEST(HimalayaAnswers, MessageText) {
  // The first part has no body, so the second part's text is taken, and the answer's own body is
  // ignored.
  EXPECT_EQ(
      message_text({{"parts", {{{"type", "x"}}, {{"body", {{"Text", "part two"}}}}}}, {"body", {{"Text", "own"}}}}),
      "part two");
  // Empty parts fall through to the answer's body, whose whitespace is returned untrimmed.
  EXPECT_EQ(message_text({{"parts", json::array()}, {"body", {{"Text", " own \n"}}}}), " own \n");
  // Without body.Text the whole answer is dumped; nlohmann::json orders object keys, so "body"
  // comes before "subject".
  EXPECT_EQ(message_text({{"subject", "s"}, {"body", {{"Html", "<p>"}}}}), R"({"body":{"Html":"<p>"},"subject":"s"})");
  EXPECT_EQ(message_text("plain"), R"("plain")");
}

}  // namespace
}  // namespace velmora::mail_imap_smtp
