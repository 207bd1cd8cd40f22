// The calendar rows of the command table: argument decoding, the answers as
// the interface receives them, and settings read from `.env`.

#include <gtest/gtest.h>

#include "core/testing/command_table_fixture.h"
#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;
using testing::ScopedEnv;

// Every test points both providers' base URLs at a local HTTP server, so requests are recorded
// instead of sent out. The Google calendar ID and token are cleared for the length of the test.
class CalendarCommandsTest : public testing::CommandTableTest {
 protected:
  LocalHttpServer server_;
  ScopedEnv google_base_{"GOOGLE_CALENDAR_API_BASE_URL", server_.base_url()};
  ScopedEnv graph_base_{"MICROSOFT_GRAPH_API_BASE_URL", server_.base_url()};
  // Cleared so that values in the environment running the tests cannot change the paths and
  // headers these tests inspect.
  ScopedEnv calendar_id_{"GOOGLE_CALENDAR_ID", std::nullopt};
  ScopedEnv token_{"GOOGLE_CALENDAR_ACCESS_TOKEN", std::nullopt};
};

TEST_F(CalendarCommandsTest, ListAndCreateAnswerEventsAsJson) {
  server_.enqueue({.status = 200,
                   .headers = {},
                   .body = R"({"items":[{"id":"g1","summary":"朝会","start":{"date":"2026-12-14"}}]})"});
  // Fields missing from the Google item come back as empty strings, and an all-day start keeps its
  // plain date string.
  EXPECT_EQ(call("calendar_list_events",
                 R"({"calendarId":null,"accessToken":"t","timeMin":null,"timeMax":null,"maxResults":null})")
                .value()
                .dump(),
            R"([{"id":"g1","summary":"朝会","description":"","location":"","start":"2026-12-14","end":"",)"
            R"("htmlLink":""}])");

  // Outlook's subject is answered as summary, and status 201 counts as success.
  server_.enqueue({.status = 201, .headers = {}, .body = R"({"id":"o1","subject":"面談"})"});
  EXPECT_EQ(call("outlook_calendar_create_event",
                 R"({"payload":{"calendarId":null,"accessToken":"t","summary":"面談","start":"2026-12-14T10:30:00",)"
                 R"("end":"2026-12-14T11:00:00","timeZone":null}})")
                .value()
                .dump(),
            R"({"id":"o1","summary":"面談","description":"","location":"","start":"","end":"","htmlLink":""})");
  // With a null calendarId, the Outlook create posts to the user's default events path.
  EXPECT_EQ(server_.requests().back().path, "/v1.0/me/events");

  // A null Outlook token yields an error carrying the provider-specific message.
  EXPECT_EQ(call("outlook_calendar_check_status", R"({"accessToken":null})").error(),
            "Outlook Calendar access token is required");
  // The Google status check answers with a plain JSON string.
  EXPECT_EQ(call("calendar_check_status", R"({"accessToken":"t"})").value(), "Google Calendar API ready");
}

TEST_F(CalendarCommandsTest, GoogleSettingsMayComeFromDotEnv) {
  // The variables the .env file sets are restored (unset) afterwards.
  ScopedEnv id_after("GOOGLE_CALENDAR_ID", std::nullopt);
  ScopedEnv token_after("GOOGLE_CALENDAR_ACCESS_TOKEN", std::nullopt);
  // The file is written into the fixture's project directory, which is read again on each call.
  testing::write_file(dir_ / ".env",
                      "GOOGLE_CALENDAR_ID=team@example.com\nGOOGLE_CALENDAR_"
                      "ACCESS_TOKEN=env-tok\n");
  server_.enqueue({.status = 200, .headers = {}, .body = "{}"});
  // An empty args object and an empty Google body give an empty list.
  EXPECT_EQ(call("calendar_list_events", "{}").value().dump(), "[]");
  auto request = server_.requests().back();
  // The calendar ID from .env is percent-encoded into the path ("@" becomes %40), and the token
  // becomes the bearer header.
  EXPECT_EQ(request.path, "/calendar/v3/calendars/team%40example.com/events");
  EXPECT_EQ(request.header("Authorization"), "Bearer env-tok");
}

TEST_F(CalendarCommandsTest, ArgumentErrors) {
  struct Case {
    const char *command;
    const char *args;
    const char *error;
  };
  // Each case fails while its arguments are decoded. maxResults must fit an unsigned 32-bit
  // integer, so both -1 and 2^32 = 4294967296 are out of range, and the numeric string "5" is
  // refused as the wrong type.
  const Case cases[] = {
      {"calendar_list_events", R"({"maxResults":-1})",
       "invalid args `maxResults` for command `calendar_list_events`: invalid "
       "value: integer `-1`, expected u32"},
      {"outlook_calendar_list_events", R"({"maxResults":4294967296})",
       "invalid args `maxResults` for command `outlook_calendar_list_events`: "
       "invalid value: integer `4294967296`, "
       "expected u32"},
      {"calendar_list_events", R"({"maxResults":"5"})",
       "invalid args `maxResults` for command `calendar_list_events`: invalid "
       "type: string \"5\", expected u32"},
      {"calendar_list_events", R"({"timeMin":1})",
       "invalid args `timeMin` for command `calendar_list_events`: invalid "
       "type: integer `1`, expected a string"},
      {"calendar_create_event", "{}", "command calendar_create_event missing required key payload"},
      {"calendar_create_event", R"({"payload":{"start":"a","end":"b"}})",
       "invalid args `payload` for command `calendar_create_event`: missing "
       "field `summary`"},
      {"outlook_calendar_create_event", R"({"payload":{"calendarId":7,"summary":"s","start":"a","end":"b"}})",
       "invalid args `payload` for command `outlook_calendar_create_event`: "
       "invalid type: integer `7`, expected a "
       "string"},
      {"calendar_create_event", R"({"payload":[]})",
       "invalid args `payload` for command `calendar_create_event`: invalid "
       "type: sequence, expected struct "
       "CalendarCreatePayload"},
  };
  // The streamed command and args name the failing case in the test output.
  for (const auto &c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
  // No case reaches the server, so bad arguments are refused before any HTTP request.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace velmora
