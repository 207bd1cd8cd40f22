// Google Calendar and Outlook against local servers standing in for the two
// services, and a stand-in `gcloud` on PATH.

#include "calendar/cloud.h"

#include <gtest/gtest.h>

#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"

namespace velmora::calendar {
namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::write_script;

// Wraps a JSON body in a 200 answer with no extra headers.
ScriptedResponse ok(const json &body) { return {.status = 200, .headers = {}, .body = body.dump()}; }

// The query of a request as (key, value) pairs in order, form-decoded.
std::vector<std::pair<std::string, std::string>> query_of(const RecordedRequest &request) {
  // Form decoding turns '+' into a space and %XX into one byte, so expected values can be written
  // plainly whichever escape the query used.
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = request.query;
  // Pairs split on '&', then at the first '='. A pair without '=' gets an empty value, and the
  // order is kept so whole lists can be compared.
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1)));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return out;
}

using Query = std::vector<std::pair<std::string, std::string>>;

// A list query with only a token, enough to reach the server without starting gcloud.
CalendarListQuery with_token(std::string token) {
  CalendarListQuery query;
  query.access_token = std::move(token);
  return query;
}

// Sets only the three members create_event checks; calendar, token, zone, description and location
// stay unset.
CalendarCreatePayload payload(std::string summary, std::string start, std::string end) {
  CalendarCreatePayload p;
  p.summary = std::move(summary);
  p.start = std::move(start);
  p.end = std::move(end);
  return p;
}

// Both services answer from one local server; no real `gcloud` can run and
// no calendar variable leaks in from the machine.
class CloudCalendarTest : public ::testing::Test {
 protected:
  // bin_ must exist before any script can be written into it.
  CloudCalendarTest() { std::filesystem::create_directories(bin_); }

  // Members initialize in declaration order: the server comes before the variables that point at
  // it, and dir_ before bin_ and PATH, which are built from it.
  LocalHttpServer server_;
  // The Google base ends in a slash and the Graph base does not; the expected paths below have no
  // doubled slash in either case.
  ScopedEnv google_base_{"GOOGLE_CALENDAR_API_BASE_URL", server_.base_url() + "/"};
  ScopedEnv graph_base_{"MICROSOFT_GRAPH_API_BASE_URL", server_.base_url()};
  ScopedEnv calendar_id_{"GOOGLE_CALENDAR_ID", std::nullopt};
  ScopedEnv token_{"GOOGLE_CALENDAR_ACCESS_TOKEN", std::nullopt};
  TempDir dir_;
  std::filesystem::path bin_ = dir_ / "bin";
  // PATH names only bin_, so a case decides whether gcloud exists by writing or removing
  // bin_/gcloud.
  ScopedEnv path_{"PATH", bin_.string()};
};

TEST_F(CloudCalendarTest, GoogleListSendsTheQueryAndReadsEveryItem) {
  server_.enqueue(ok({{"items",
                       {{{"id", "e1"},
                         {"summary", "会議"},
                         {"description", "資料"},
                         {"location", "本社"},
                         {"start", {{"dateTime", "2026-12-14T10:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
                         {"end", {{"dateTime", "2026-12-14T11:00:00+09:00"}}},
                         {"htmlLink", "https://calendar.example/e1"}},
                        {{"id", "e2"}, {"start", {{"date", "2026-12-15"}}}, {"end", {{"date", "2026-12-16"}}}},
                        {{"id", 3}, {"summary", nullptr}, {"start", {{"dateTime", 5}, {"date", "2026-12-15"}}}},
                        "not an event"}}}));
  // Id, token and time_min carry spaces that must be trimmed; the blank time_max must produce no
  // timeMax pair.
  CalendarListQuery query{.calendar_id = " team cal#1@group.example/x ",
                          .access_token = " tok ",
                          .time_min = " 2026-12-14T00:00:00+09:00 ",
                          .time_max = "  ",
                          .max_results = 5};
  auto events = google::list_events(query);
  ASSERT_TRUE(events.has_value()) << events.error();
  // One event per item. e1 keeps every field. e2 is all-day and takes "date". The third has a
  // numeric id and a numeric dateTime, so id and start are empty and its date is ignored. The bare
  // string gives an empty event.
  EXPECT_EQ(
      to_json(*events).dump(),
      R"([{"id":"e1","summary":"会議","description":"資料","location":"本社",)"
      R"("start":"2026-12-14T10:00:00+09:00","end":"2026-12-14T11:00:00+09:00",)"
      R"("htmlLink":"https://calendar.example/e1"},)"
      R"({"id":"e2","summary":"","description":"","location":"","start":"2026-12-15","end":"2026-12-16","htmlLink":""},)"
      R"({"id":"","summary":"","description":"","location":"","start":"","end":"","htmlLink":""},)"
      R"({"id":"","summary":"","description":"","location":"","start":"","end":"","htmlLink":""}])");
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  // Every kind of escape in one id: space as %20, '#' as %23, '@' as %40 and '/' as %2F.
  EXPECT_EQ(request.path, "/calendar/v3/calendars/team%20cal%231%40group.example%2Fx/events");
  EXPECT_EQ(query_of(request), (Query{{"singleEvents", "true"},
                                      {"orderBy", "startTime"},
                                      {"maxResults", "5"},
                                      {"timeMin", "2026-12-14T00:00:00+09:00"}}));
  // The token is sent trimmed.
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST_F(CloudCalendarTest, PageSizeAndCalendarChoice) {
  struct Case {
    std::optional<std::uint32_t> max_results;
    std::optional<std::string> calendar_id;
    std::optional<std::string> env_calendar_id;
    const char *max_sent;
    const char *path;
  };
  // A count of 500 is capped at 100. No count sends 20, and a blank argument falls back to
  // primary. 0 is sent as 0, and the trimmed variable gives an encoded id. The argument beats the
  // variable. A variable that env_text refuses falls back to primary.
  const Case cases[] = {
      {500, std::nullopt, std::nullopt, "100", "/calendar/v3/calendars/primary/events"},
      {std::nullopt, "  ", std::nullopt, "20", "/calendar/v3/calendars/primary/events"},
      {0, std::nullopt, " work@example.com ", "0", "/calendar/v3/calendars/work%40example.com/events"},
      {100, "mine", "work@example.com", "100", "/calendar/v3/calendars/mine/events"},
      {20, std::nullopt, "\xff\xfe", "20", "/calendar/v3/calendars/primary/events"},
  };
  for (const auto &c : cases) {
    // Each case sets or clears GOOGLE_CALENDAR_ID only for its own iteration.
    ScopedEnv env_id("GOOGLE_CALENDAR_ID", c.env_calendar_id);
    // An empty object has no "items", which lists as zero events.
    server_.enqueue(ok(json::object()));
    // Positional fields: calendar id, token, time_min, time_max, max_results.
    auto events = google::list_events({c.calendar_id, "t", std::nullopt, std::nullopt, c.max_results});
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_TRUE(events->empty());
    auto request = server_.requests().back();
    EXPECT_EQ(request.path, c.path) << c.max_sent;
    // maxResults is the third pair in the fixed order.
    EXPECT_EQ(query_of(request).at(2), (std::pair<std::string, std::string>{"maxResults", c.max_sent}));
  }
}

TEST_F(CloudCalendarTest, ListFailures) {
  struct Case {
    ScriptedResponse response;
    const char *google_error;
    const char *outlook_error;
  };
  // Per case: a 401 with its body appended; a list member of the wrong kind for each service (an
  // object for Google, a string for Outlook); a top-level array, naming each service's record
  // type.
  const Case cases[] = {
      {{.status = 401, .headers = {}, .body = R"({"error":"expired"})"},
       R"(Google Calendar list failed: 401 Unauthorized {"error":"expired"})",
       R"(Outlook Calendar list failed: 401 Unauthorized {"error":"expired"})"},
      {{.status = 200, .headers = {}, .body = R"({"items":{"id":"x"},"value":"x"})"},
       "failed to parse Google Calendar response: invalid type: map, expected "
       "a sequence",
       "failed to parse Outlook Calendar response: invalid type: string \"x\", "
       "expected a sequence"},
      {{.status = 200, .headers = {}, .body = "[]"},
       "failed to parse Google Calendar response: invalid type: sequence, "
       "expected struct CalendarEventsResponse",
       "failed to parse Outlook Calendar response: invalid type: sequence, "
       "expected struct "
       "MicrosoftCalendarEventsResponse"},
  };
  for (const auto &c : cases) {
    // Each call consumes one queued answer, so the same answer is queued once for each service.
    server_.enqueue(c.response);
    EXPECT_EQ(google::list_events(with_token("t")).error(), c.google_error);
    server_.enqueue(c.response);
    EXPECT_EQ(outlook::list_events(with_token("t")).error(), c.outlook_error);
  }

  // A body that is not JSON: the reader's own message follows the prefix.
  server_.enqueue({.status = 200, .headers = {}, .body = "<html>"});
  EXPECT_TRUE(google::list_events(with_token("t"))
                  .error()
                  .starts_with("failed to parse Google Calendar response: "
                               "[json.exception.parse_error"));

  // A port that refuses connections makes the send itself fail.
  testing::RefusingPort refusing;
  ScopedEnv google_base("GOOGLE_CALENDAR_API_BASE_URL", refusing.base_url());
  ScopedEnv graph_base("MICROSOFT_GRAPH_API_BASE_URL", refusing.base_url());
  EXPECT_TRUE(google::list_events(with_token("t")).error().starts_with("Google Calendar request failed: "));
  // Without a token, the Outlook create stops at the token check before any connection is tried.
  EXPECT_TRUE(outlook::create_event(payload("s", "a", "b")).error() == "Outlook Calendar access token is required");
  auto create = payload("s", "a", "b");
  create.access_token = "t";
  // With a token, the refused connection shows as a request failure.
  EXPECT_TRUE(outlook::create_event(create).error().starts_with("Outlook Calendar request failed: "));
}

TEST_F(CloudCalendarTest, GoogleTokenSources) {
  struct Case {
    const char *name;
    std::optional<std::string> argument;
    std::optional<std::string> env_token;
    std::optional<std::string> gcloud_script;  // none: no gcloud on PATH
    std::expected<std::string, std::string> token;
  };
  const std::string no_gcloud =
      "failed to get Google Calendar access token. Set "
      "GOOGLE_CALENDAR_ACCESS_TOKEN or run gcloud auth "
      "application-default login: No such file or directory (os error 2)";
  // A trimmed argument beats everything. A blank argument falls to the trimmed variable. A blank
  // variable falls to gcloud, whose script exits 9 unless it gets exactly the expected arguments.
  // Then come the gcloud failure messages, and finally no gcloud at all.
  const Case cases[] = {
      {"argument wins", " arg-token ", "env-token", "echo gcloud-token", "arg-token"},
      {"blank argument, environment", " ", " env-token\n", "echo gcloud-token", "env-token"},
      {"gcloud with the four arguments", std::nullopt, "  ",
       R"([ "$*" = "auth application-default print-access-token" ] || exit 9; printf '  ya29.token \n')", "ya29.token"},
      {"gcloud fails", std::nullopt, std::nullopt, "echo ' out '; echo ' reauth needed ' >&2; exit 1",
       std::unexpected(std::string("gcloud auth application-default print-access-token "
                                   "failed: reauth needed stdout: out"))},
      {"gcloud fails with stdout only", std::nullopt, std::nullopt, "echo only-out; exit 2",
       std::unexpected(std::string("gcloud auth application-default "
                                   "print-access-token failed: only-out"))},
      {"gcloud prints nothing", std::nullopt, std::nullopt, "echo '   '",
       std::unexpected(std::string("gcloud returned an empty Google Calendar access token"))},
      {"no gcloud", std::nullopt, std::nullopt, std::nullopt, std::unexpected(no_gcloud)},
  };
  for (const auto &c : cases) {
    // Removing first means a case without a script really has no gcloud on PATH.
    std::filesystem::remove(bin_ / "gcloud");
    if (c.gcloud_script) write_script(bin_ / "gcloud", *c.gcloud_script);
    // Scoped to the iteration, so the fixture's unset value returns afterwards.
    ScopedEnv env_token("GOOGLE_CALENDAR_ACCESS_TOKEN", c.env_token);
    EXPECT_EQ(google::get_calendar_access_token(c.argument), c.token) << c.name;
  }

  // The status command asks for a token and nothing else.
  EXPECT_EQ(google::check_status(std::nullopt).error(), no_gcloud);
  EXPECT_EQ(google::check_status("t").value(), "Google Calendar API ready");
  EXPECT_EQ(outlook::check_status("  ").error(), "Outlook Calendar access token is required");
  EXPECT_EQ(outlook::check_status("t").value(), "Outlook Calendar API ready");
  // Status checks only look for a token, so the server has seen no request.
  EXPECT_TRUE(server_.requests().empty());

  // A list with a token from gcloud sends that token.
  write_script(bin_ / "gcloud", "echo from-gcloud");
  server_.enqueue(ok(json::object()));
  // An empty query has no token and the variable is unset again, so the token comes from the
  // script.
  ASSERT_TRUE(google::list_events({}).has_value());
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer from-gcloud");
}

TEST_F(CloudCalendarTest, GoogleCreatePostsTheEventAndReadsTheAnswer) {
  server_.enqueue(ok({{"id", "new1"},
                      {"summary", "打ち合わせ"},
                      {"start", {{"dateTime", "2026-12-14T10:30:00+09:00"}}},
                      {"end", {{"dateTime", "2026-12-14T11:00:00+09:00"}}},
                      {"htmlLink", "https://calendar.example/new1"}}));
  // The summary has spaces, start has a trailing space and the location is spaced; only the
  // summary is trimmed in the body.
  auto p = payload(" 打ち合わせ ", "2026-12-14T10:30:00 ", "2026-12-14T11:00:00");
  p.calendar_id = "team#1";
  p.access_token = "tok";
  p.location = " 会議室 ";
  auto created = google::create_event(p);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->id, "new1");
  EXPECT_EQ(created->start, "2026-12-14T10:30:00+09:00");
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/calendar/v3/calendars/team%231/events");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  // With no zone given, both times carry Asia/Tokyo, and the absent description is sent as empty
  // text.
  EXPECT_EQ(json::parse(request.body), json::parse(
                                           R"({"summary":"打ち合わせ","description":"","location":" 会議室 ",
      "start":{"dateTime":"2026-12-14T10:30:00 ","timeZone":"Asia/Tokyo"},
      "end":{"dateTime":"2026-12-14T11:00:00","timeZone":"Asia/Tokyo"}})"));

  // The zone is trimmed before use, as the body check below expects.
  p.time_zone = " Europe/Berlin ";
  p.description = "メモ";
  // A 403 is an error, but the request was still sent, so its body can be inspected.
  server_.enqueue({.status = 403, .headers = {}, .body = "forbidden"});
  EXPECT_EQ(google::create_event(p).error(), "Google Calendar create failed: 403 Forbidden forbidden");
  EXPECT_EQ(json::parse(server_.requests().back().body)["start"]["timeZone"], "Europe/Berlin");
  EXPECT_EQ(json::parse(server_.requests().back().body)["description"], "メモ");

  // A 200 whose body is not JSON fails with the create prefix, not the list one.
  server_.enqueue({.status = 200, .headers = {}, .body = "not json"});
  EXPECT_TRUE(google::create_event(p).error().starts_with("failed to parse created Google Calendar event: "));
}

TEST_F(CloudCalendarTest, CreateChecksComeBeforeTheToken) {
  struct Case {
    CalendarCreatePayload payload;
    const char *error;
  };
  // No token is given and the server stays unreached, so each message shows the payload check ran
  // before the token lookup; a full-width space counts as blank.
  const Case cases[] = {
      {payload("  ", "", ""), "event summary is required"},
      {payload("\u3000", "2026-12-14T10:00:00", "2026-12-14T11:00:00"), "event summary is required"},
      {payload("s", " ", "2026-12-14T11:00:00"), "event start and end are required"},
      {payload("s", "2026-12-14T10:00:00", ""), "event start and end are required"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(google::create_event(c.payload).error(), c.error);
    EXPECT_EQ(outlook::create_event(c.payload).error(), c.error);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CloudCalendarTest, OutlookListPathsAndFilter) {
  struct Case {
    std::optional<std::string> calendar_id;
    std::optional<std::string> time_min;
    std::optional<std::string> time_max;
    const char *path;
    std::optional<std::string> filter;
  };
  // No id, "primary" and a blank id all use /me/events; an id with '/' is escaped while '+' and
  // '=' stay; in the last case the trimmed time_max, a lone quote, becomes ''''.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "/v1.0/me/events", std::nullopt},
      {"primary", " 2026-12-14T00:00:00 ", std::nullopt, "/v1.0/me/events", "start/dateTime ge '2026-12-14T00:00:00'"},
      {"   ", std::nullopt, "2026-12-31T00:00:00", "/v1.0/me/events", "end/dateTime le '2026-12-31T00:00:00'"},
      {"AAMk/ab+c=", "a", "b", "/v1.0/me/calendars/AAMk%2Fab+c=/events",
       "start/dateTime ge 'a' and end/dateTime le 'b'"},
      // A quote cannot end the literal: it is doubled, so the service sees
      // one literal holding the whole text instead of an extra clause.
      {std::nullopt, "2026' or subject eq 'x", " ' ", "/v1.0/me/events",
       "start/dateTime ge '2026'' or subject eq ''x' and end/dateTime le ''''"},
  };
  for (const auto &c : cases) {
    server_.enqueue(ok({{"value", json::array()}}));
    auto events = outlook::list_events({.calendar_id = c.calendar_id,
                                        .access_token = " tok ",
                                        .time_min = c.time_min,
                                        .time_max = c.time_max,
                                        .max_results = std::nullopt});
    ASSERT_TRUE(events.has_value()) << events.error();
    auto request = server_.requests().back();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    Query expected{{"$top", "20"},
                   {"$orderby", "start/dateTime"},
                   {"$select", "id,subject,bodyPreview,location,start,end,webLink"}};
    // $filter appears only when the case has a bound, and then always last.
    if (c.filter) expected.emplace_back("$filter", *c.filter);
    EXPECT_EQ(query_of(request), expected) << c.path;
  }

  // o1 fills every field; o2 has a plain-string location and only a date, so its location, start
  // and end come back empty.
  server_.enqueue(ok({{"value",
                       {{{"id", "o1"},
                         {"subject", "定例"},
                         {"bodyPreview", "議題"},
                         {"location", {{"displayName", "Room 1"}}},
                         {"start", {{"dateTime", "2026-12-14T01:00:00.0000000"}, {"timeZone", "UTC"}}},
                         {"end", {{"dateTime", "2026-12-14T02:00:00.0000000"}, {"timeZone", "UTC"}}},
                         {"webLink", "https://outlook.example/o1"}},
                        {{"id", "o2"}, {"location", "Room"}, {"start", {{"date", "2026-12-15"}}}}}}}));
  // Asks for 250 to check that $top is capped at 100.
  auto events = outlook::list_events({std::nullopt, "t", std::nullopt, std::nullopt, 250});
  ASSERT_TRUE(events.has_value()) << events.error();
  EXPECT_EQ(to_json(*events).dump(),
            R"([{"id":"o1","summary":"定例","description":"議題","location":"Room 1",)"
            R"("start":"2026-12-14T01:00:00.0000000","end":"2026-12-14T02:00:00.0000000",)"
            R"("htmlLink":"https://outlook.example/o1"},)"
            R"({"id":"o2","summary":"","description":"","location":"","start":"","end":"","htmlLink":""}])");
  EXPECT_EQ(query_of(server_.requests().back()).at(0), (std::pair<std::string, std::string>{"$top", "100"}));
}

TEST_F(CloudCalendarTest, OutlookCreatePostsTheEvent) {
  // 201 Created counts as success.
  server_.enqueue(
      {.status = 201,
       .headers = {},
       .body = json({{"id", "o9"}, {"subject", "面談"}, {"webLink", "https://outlook.example/o9"}}).dump()});
  auto p = payload(" 面談 ", "2026-12-14T10:30:00", "2026-12-14T11:00:00");
  p.calendar_id = "cal/1";
  p.access_token = "tok";
  p.description = "説明";
  auto created = outlook::create_event(p);
  ASSERT_TRUE(created.has_value()) << created.error();
  // The summary comes from subject; members absent from the answer stay empty.
  EXPECT_EQ(to_json(*created).dump(),
            R"({"id":"o9","summary":"面談","description":"","location":"","start":"","end":"",)"
            R"("htmlLink":"https://outlook.example/o9"})");
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  // '/' in the id is escaped so the id stays one segment.
  EXPECT_EQ(request.path, "/v1.0/me/calendars/cal%2F1/events");
  EXPECT_EQ(json::parse(request.body), json::parse(R"({"subject":"面談",
      "body":{"contentType":"text","content":"説明"},"location":{"displayName":""},
      "start":{"dateTime":"2026-12-14T10:30:00","timeZone":"Asia/Tokyo"},
      "end":{"dateTime":"2026-12-14T11:00:00","timeZone":"Asia/Tokyo"}})"));

  // A 400 is reported with its status text and body; an empty 201 body is not JSON and fails to
  // parse.
  server_.enqueue({.status = 400, .headers = {}, .body = "bad"});
  EXPECT_EQ(outlook::create_event(p).error(), "Outlook Calendar create failed: 400 Bad Request bad");
  server_.enqueue({.status = 201, .headers = {}, .body = ""});
  EXPECT_TRUE(outlook::create_event(p).error().starts_with("failed to parse created Outlook Calendar event: "));
}

}  // namespace
}  // namespace velmora::calendar
