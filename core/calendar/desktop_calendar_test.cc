// The core side of the desktop calendar bridge: reading its answers and the
// checks made before it is called. Nothing here reaches a calendar store; the
// store itself is tested in a private session (desktop_calendar_store_test).

#include "core/calendar/desktop_calendar.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora {
namespace {

using calendar::CalendarEvent;
using Events = std::vector<CalendarEvent>;

// A bridge answer, allocated the way the bridge allocates it.
char* bridge_text(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

TEST(DesktopCalendarTest, ReadingAnswers) {
  struct Case {
    const char* answer;  // null: the bridge gave no text
    std::expected<std::string, std::string> text;
  };
  const std::string parse = "failed to parse Apple Calendar response: ";
  const Case cases[] = {
      {R"({"ok":true,"value":"Apple Calendar ready"})", "Apple Calendar ready"},
      {nullptr, std::unexpected(std::string("Apple Calendar returned an empty response"))},
      {R"({"ok":true})", std::unexpected(std::string("Apple Calendar response did not include a value"))},
      {R"({"ok":true,"value":null})", std::unexpected(std::string("Apple Calendar response did not include a value"))},
      {R"({"ok":false,"error":"カレンダーが見つかりません"})",
       std::unexpected(std::string("カレンダーが見つかりません"))},
      {R"({"ok":false})", std::unexpected(std::string("Apple Calendar request failed"))},
      {R"({"ok":false,"error":null})", std::unexpected(std::string("Apple Calendar request failed"))},
      {R"({"value":"x"})", std::unexpected(parse + "missing field `ok`")},
      {R"({"ok":true,"value":5})", std::unexpected(parse + "invalid type: integer `5`, expected a string")},
      {R"([])", std::unexpected(parse + "invalid type: sequence, expected struct AppleCalendarResponse")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_apple_response<std::string>(c.answer ? bridge_text(c.answer) : nullptr), c.text)
        << (c.answer ? c.answer : "null");
  }
  EXPECT_TRUE(parse_apple_response<std::string>(bridge_text("{")).error().starts_with(parse + "[json.exception"));
  // Invalid UTF-8 from the bridge is replaced, not rejected.
  EXPECT_EQ(parse_apple_response<std::string>(bridge_text("{\"ok\":true,\"value\":\"a\xff\"}")).value(), "a\uFFFD");
}

TEST(DesktopCalendarTest, ReadingEvents) {
  const std::string event =
      R"({"id":"u1","summary":"会議","description":"","location":"","start":"2026-12-14T01:30:00Z",)"
      R"("end":"2026-12-14T02:00:00Z","htmlLink":""})";
  auto events = parse_apple_response<Events>(bridge_text(R"({"ok":true,"value":[)" + event + "]}"));
  ASSERT_TRUE(events.has_value()) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->at(0).summary, "会議");
  EXPECT_EQ(calendar::to_json(events->at(0)).dump(), event);

  // Every one of the seven keys is required.
  EXPECT_EQ(parse_apple_response<CalendarEvent>(bridge_text(R"({"ok":true,"value":{"id":"u1","summary":"s",)"
                                                            R"("description":"","location":"","start":"","end":""}})"))
                .error(),
            "failed to parse Apple Calendar response: missing field `htmlLink`");
  EXPECT_EQ(parse_apple_response<Events>(bridge_text(R"({"ok":true,"value":{}})")).error(),
            "failed to parse Apple Calendar response: invalid type: map, expected a sequence");
}

TEST(DesktopCalendarTest, CountAndTextRules) {
  EXPECT_EQ(desktop_calendar_count(std::nullopt), 20);
  EXPECT_EQ(desktop_calendar_count(0), 0);
  EXPECT_EQ(desktop_calendar_count(250), 100);
  EXPECT_EQ(desktop_calendar_count(7), 7);

  EXPECT_EQ(c_string("カレンダー").value(), "カレンダー");
  const std::string nul = "Apple Calendar payload contained an invalid null byte";
  EXPECT_EQ(c_string(std::string_view("a\0b", 3)).error(), nul);

  // The NUL check comes before the bridge is called.
  calendar::CalendarListQuery query;
  query.calendar_id = std::string("work\0", 5) + "x";
  EXPECT_EQ(desktop_calendar_list_events(query).error(), nul);
  calendar::CalendarCreatePayload payload;
  payload.summary = "s";
  payload.start = "2026-12-14T01:30:00Z";
  payload.end = std::string("2026-12-14T02:00:00Z\0", 21);
  EXPECT_EQ(desktop_calendar_create_event(payload).error(), nul);
  // The shared checks come first, on trimmed texts.
  payload.summary = " ";
  EXPECT_EQ(desktop_calendar_create_event(payload).error(), "event summary is required");
  payload.summary = "s";
  payload.start = "\u3000";
  EXPECT_EQ(desktop_calendar_create_event(payload).error(), "event start and end are required");
}

}  // namespace
}  // namespace velmora
