/*
 * Checks parse_worker_event and speech_event_payload together through case tables. Each valid line
 * must parse, and its payload's dump must equal exact JSON text, which pins key order, nulls and
 * number formatting. Each invalid line must fail, with an exact message where one is given and
 * never with nlohmann's bracketed exception tag. A third test covers the stderr path.
 */
#include "core/speech/worker_event.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(WorkerEventTest, PayloadHasAllSevenKeysInOrder) {
  struct Case {
    std::string_view name;
    std::string_view line;
    std::string_view payload;
  };
  // The expected dumps follow the conversions: 0.123456789 rounds to the float 0.12345679, and the
  // integer 1 comes back as the double 1.0. 1e300 overflows a float and turns to null, while
  // 18446744073709551615, the largest uint64, passes as unsigned.
  const Case cases[] = {
      {"only type", R"({"type":"ready"})",
       R"({"eventType":"ready","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,"bytes":null})"},
      {"every key, out of order, with an unknown one",
       R"({"bytes":9600,"extra":[1],"chunks":3,"message":"m","stability":0.9,"isFinal":true,"text":"明日","type":"transcript"})",
       R"({"eventType":"transcript","text":"明日","isFinal":true,"stability":0.9,"message":"m","chunks":3,"bytes":9600})"},
      {"explicit nulls", R"({"type":"audioStats","text":null,"chunks":null})",
       R"({"eventType":"audioStats","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,"bytes":null})"},
      {"stability kept to single precision", R"({"type":"transcript","stability":0.123456789})",
       R"({"eventType":"transcript","text":null,"isFinal":null,"stability":0.12345679,"message":null,"chunks":null,"bytes":null})"},
      {"integral stability", R"({"type":"transcript","stability":1})",
       R"({"eventType":"transcript","text":null,"isFinal":null,"stability":1.0,"message":null,"chunks":null,"bytes":null})"},
      {"stability beyond single precision", R"({"type":"transcript","stability":1e300})",
       R"({"eventType":"transcript","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,"bytes":null})"},
      {"largest counter", R"({"type":"audioStats","chunks":18446744073709551615,"bytes":0})",
       R"({"eventType":"audioStats","text":null,"isFinal":null,"stability":null,"message":null,"chunks":18446744073709551615,"bytes":0})"},
      {"any type value is forwarded", R"({"type":"something new"})",
       R"({"eventType":"something new","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,"bytes":null})"},
  };
  for (const auto& c : cases) {
    auto event = parse_worker_event(c.line);
    // ASSERT ends the test at the first case that fails to parse, printing the parser's message.
    ASSERT_TRUE(event.has_value()) << "case " << c.name << ": " << event.error();
    EXPECT_EQ(speech_event_payload(*event).dump(), c.payload) << "case " << c.name;
  }
}

TEST(WorkerEventTest, RefusesLinesThatAreNotWorkerEvents) {
  struct Case {
    std::string_view name;
    std::string_view line;
    std::string_view error;  // empty: any error
  };
  // The last four cases fail inside Json::parse. 1e444 exceeds a double, which nlohmann reports as
  // out_of_range, and two objects on one line leave trailing input that the parse refuses.
  const Case cases[] = {
      {"no type", R"({"text":"hi"})", "missing field `type`"},
      {"null type", R"({"type":null})", "invalid type for `type`: null, expected a string"},
      {"numeric type", R"({"type":5})", "invalid type for `type`: integer, expected a string"},
      {"not an object", R"(["ready"])", "invalid type: array, expected an object"},
      {"text not a string", R"({"type":"transcript","text":7})", "invalid type for `text`: integer, expected a string"},
      {"message not a string", R"({"type":"error","message":{"code":10}})", "invalid type for `message`: object, expected a string"},
      {"isFinal as text", R"({"type":"transcript","isFinal":"yes"})",
       "invalid type for `isFinal`: string, expected a boolean"},
      {"negative chunks", R"({"type":"audioStats","chunks":-1})",
       "invalid type for `chunks`: integer, expected an unsigned integer"},
      {"fractional bytes", R"({"type":"audioStats","bytes":1.5})",
       "invalid type for `bytes`: floating point number, expected an unsigned integer"},
      {"stability as text", R"({"type":"transcript","stability":"0.9"})",
       "invalid type for `stability`: string, expected a number"},
      {"not JSON", "hello", ""},
      {"empty line", "", ""},
      {"two objects", R"({"type":"a"}{"type":"b"})", ""},
      {"number overflow", R"({"type":"transcript","stability":1e444})", ""},
  };
  // The loop keeps going past a case whose message differs, because EXPECT records the failure
  // without aborting.
  for (const auto& c : cases) {
    auto event = parse_worker_event(c.line);
    ASSERT_FALSE(event.has_value()) << "case " << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(event.error(), c.error) << "case " << c.name;
    }
    // This check runs for every case, so the tag stripping is checked for parse and range errors
    // alike.
    EXPECT_FALSE(event.error().starts_with("[json.exception")) << "case " << c.name << ": " << event.error();
  }
}

TEST(WorkerEventTest, StderrLineIsAnErrorEventCarryingTheLine) {
  // The stderr text is never parsed, so its colons and codes reach message unchanged.
  auto payload = speech_event_payload(worker_stderr_event("10 ABORTED: Stream timed out"));
  EXPECT_EQ(
      payload.dump(),
      R"({"eventType":"error","text":null,"isFinal":null,"stability":null,"message":"10 ABORTED: Stream timed out","chunks":null,"bytes":null})");
}

}  // namespace
}  // namespace velmora
