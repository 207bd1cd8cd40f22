/*
 * Lists and creates events on two calendar services over HTTP, and reports whether a token is at
 * hand. Each public call first resolves an access token: for Google the argument, then an
 * environment variable, then the gcloud tool; for Outlook only the argument. It then builds an
 * authorised request whose URL carries the calendar id as one encoded path segment. list_from and
 * create_from share exchange, which sends the request, turns transport errors, non-2xx statuses
 * and unreadable bodies into messages, and parses the JSON. The two Provider records supply each
 * service's wording, list member and parser, so one code path serves both.
 */
#include "calendar/cloud.h"

#include <chrono>
#include <cstdlib>

#include "core/http/http_client.h"
#include "core/process/child_process.h"
#include "core/process/output_text.h"
#include "core/process/time_limit.h"
#include "domain/json_decode.h"
#include "domain/text.h"

namespace velmora::calendar {

namespace {

using nlohmann::json;

// How long `gcloud` may take to print a token before the call gives up.
constexpr std::chrono::seconds kGcloudLimit{30};

// The provider's wording in every message of one back end.
struct Provider {
  std::string_view label;      // "Google Calendar"
  std::string_view list_key;   // member of the list answer that holds the events
  std::string_view list_type;  // the answer's record name in parse errors
  // Turns one event value into a CalendarEvent, both for each list item and for the answer to a
  // create, and never fails: members that are missing or of the wrong type become empty text.
  CalendarEvent (*parse)(const json &);
};

// The list_type texts appear only in parse errors; for example, a top-level array gives "invalid
// type: sequence, expected struct CalendarEventsResponse".
const Provider kGoogle{"Google Calendar", "items", "struct CalendarEventsResponse", &google::parse_calendar_event};
const Provider kOutlook{"Outlook Calendar", "value", "struct MicrosoftCalendarEventsResponse",
                        &outlook::parse_outlook_calendar_event};

// The variable trimmed, when it is set, valid UTF-8 and not blank.
std::optional<std::string> env_text(const char *name) {
  const char *value = std::getenv(name);
  // A value that is not valid UTF-8 counts as unset, so for GOOGLE_CALENDAR_ID the caller falls
  // through to "primary".
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  // A value that is blank after trimming also gives nothing, so "  " in
  // GOOGLE_CALENDAR_ACCESS_TOKEN moves the search on to gcloud.
  return clean_optional(std::string(value));
}

// A source member as text: only JSON strings count.
std::string string_member(const json &object, std::string_view key) {
  // Checking the kind first means a list item such as a bare string yields empty fields instead of
  // a lookup on a non-object.
  if (!object.is_object()) return {};
  auto it = object.find(key);
  // A member that is present but not a string counts as absent: a numeric id 3 and a null summary
  // both give "".
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Sends the request and reads the answer as JSON. `action` is "list" or
// "create"; a body that is not JSON fails with `parse_failure` and the
// reader's error.
std::expected<json, std::string> exchange(const http::Request &request, const Provider &provider,
                                          std::string_view action, const std::string &parse_failure) {
  auto response = http::send(request);
  // A transport failure, such as a refused connection, never reaches the status check and carries
  // the "request failed" prefix.
  if (!response) return std::unexpected(std::string(provider.label) + " request failed: " + response.error());
  std::string body = response->text();
  // Every 2xx status is success, so Outlook's 201 for a created event passes. Otherwise both the
  // status text and the raw body are kept, e.g. "Outlook Calendar create failed: 400 Bad Request
  // bad".
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(std::string(provider.label) + " " + std::string(action) +
                           " failed: " + http::status_text(response->status) + " " + body);
  }
  try {
    // json::parse throws on any text that is not one JSON value, including an empty body; the
    // reader's message, starting "[json.exception.parse_error", follows the caller's prefix.
    return json::parse(body);
  } catch (const json::exception &e) {
    return std::unexpected(parse_failure + e.what());
  }
}

std::expected<std::vector<CalendarEvent>, std::string> list_from(const http::Request &request,
                                                                 const Provider &provider) {
  // One prefix serves both the reader's errors and the shape errors below, so every parse failure
  // of a list reads the same way.
  const std::string parse_failure = "failed to parse " + std::string(provider.label) + " response: ";
  auto answer = exchange(request, provider, "list", parse_failure);
  if (!answer) return std::unexpected(answer.error());
  // The answer must be an object to hold the list member; a top-level array fails, naming the
  // provider's record as the expected type.
  if (!answer->is_object()) {
    return std::unexpected(parse_failure + json_decode::invalid_type(json_decode::Json(*answer), provider.list_type));
  }
  std::vector<CalendarEvent> events;
  auto items = answer->find(provider.list_key);
  // A missing or null list member means an empty calendar rather than an error, so an answer of {}
  // gives zero events.
  if (items == answer->end() || items->is_null()) return events;  // no events
  // A list member of any other kind is refused; for example, an object under "items" gives
  // "invalid type: map, expected a sequence".
  if (!items->is_array()) {
    return std::unexpected(parse_failure + json_decode::invalid_type(json_decode::Json(*items), "a sequence"));
  }
  // Items are parsed leniently and never dropped, so the result has one event per item, with empty
  // fields for items that are not objects.
  for (const auto &item : *items) events.push_back(provider.parse(item));
  return events;
}

std::expected<CalendarEvent, std::string> create_from(const http::Request &request, const Provider &provider) {
  auto answer =
      exchange(request, provider, "create", "failed to parse created " + std::string(provider.label) + " event: ");
  if (!answer) return std::unexpected(answer.error());
  return provider.parse(*answer);
}

std::string google_events_url(const std::optional<std::string> &calendar_id) {
  // The calendar id comes from the argument, then GOOGLE_CALENDAR_ID, then "primary", and is
  // encoded to stay one path segment, e.g. "team#1" becomes "team%231".
  return http::base_url_from_env("GOOGLE_CALENDAR_API_BASE_URL", "https://www.googleapis.com") +
         "/calendar/v3/calendars/" + calendar_path_segment(google::clean_calendar_id(calendar_id)) + "/events";
}

std::string outlook_events_url(const std::optional<std::string> &calendar_id) {
  std::string url = http::base_url_from_env("MICROSOFT_GRAPH_API_BASE_URL", "https://graph.microsoft.com") + "/v1.0";
  auto id = clean_optional(calendar_id);
  // A blank id and "primary" both use /me/events instead of a calendars path; there is no
  // environment fallback for the Outlook id.
  if (!id || *id == "primary") return url + "/me/events";
  return url + "/me/calendars/" + calendar_path_segment(*id) + "/events";
}

// The start or end of a new event as both providers take it.
json event_time(const std::string &date_time, const std::string &time_zone) {
  // Both services take the same dateTime and timeZone pair, so one helper builds start and end;
  // the date-time text is sent as given, untrimmed.
  return {{"dateTime", date_time}, {"timeZone", time_zone}};
}

}  // namespace

std::string encode_calendar_id(std::string_view id) {
  std::string out;
  // The output can only grow, by two bytes for each replaced character, so the reserve is a lower
  // bound; for example, "a@b/c" becomes "a%40b%2Fc".
  out.reserve(id.size());
  for (char c : id) {
    switch (c) {
      case '@':
        out += "%40";
        break;
      case '#':
        out += "%23";
        break;
      case '/':
        out += "%2F";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string calendar_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The "%" signs from encode_calendar_id are printable and not in the list, so they pass through
  // this loop unchanged and nothing is encoded twice.
  for (char c : encode_calendar_id(id)) {
    const auto byte = static_cast<unsigned char>(c);
    // Kept: printable ASCII from '!' to '~', minus the listed characters, so '+' and '=' stay, as
    // in "AAMk%2Fab+c=". Space, control characters, DEL and every byte from 0x80 up (made
    // non-negative by the cast) are escaped one byte at a time.
    const bool keep = byte > 0x20 && byte < 0x7F && std::string_view("\"<>?`{}").find(c) == std::string_view::npos;
    if (keep) {
      out += c;
    } else {
      out += '%';
      // High nibble, then low nibble: a space, byte 0x20, becomes "%20".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

namespace google {

std::string clean_calendar_id(const std::optional<std::string> &argument) {
  // An argument wins over the variable, so "mine" is used even when GOOGLE_CALENDAR_ID holds
  // another id.
  if (auto id = clean_optional(argument)) return *id;
  if (auto id = env_text("GOOGLE_CALENDAR_ID")) return *id;
  return "primary";
}

std::expected<std::string, std::string> get_calendar_access_token(const std::optional<std::string> &argument) {
  // The first non-blank source ends the search, so gcloud runs only when both the argument and the
  // variable give nothing.
  if (auto token = clean_optional(argument)) return *token;
  if (auto token = env_text("GOOGLE_CALENDAR_ACCESS_TOKEN")) return *token;

  ProcessSpec spec;
  spec.program = "gcloud";
  spec.args = {"auth", "application-default", "print-access-token"};
  // The child reads nothing from this process's input, so it cannot wait on a prompt.
  spec.stdin_mode = Stdio::kNull;
  auto child = ChildProcess::spawn(spec);
  // Failing to start, for example with no gcloud on PATH, gives advice on both other ways to
  // supply a token, followed by the spawn error.
  if (!child) {
    return std::unexpected(
        "failed to get Google Calendar access token. Set "
        "GOOGLE_CALENDAR_ACCESS_TOKEN or run gcloud auth "
        "application-default login: " +
        child.error());
  }
  auto output = run_with_time_limit(*child, kGcloudLimit, "gcloud auth application-default print-access-token");
  // A wait failure or an expired time limit from run_with_time_limit is returned unchanged.
  if (!output) return std::unexpected(output.error());
  // The token is stdout with surrounding whitespace removed, so the tool's trailing newline never
  // reaches the Authorization header.
  const std::string out = trimmed_output(output->stdout_bytes);
  // On a failed exit, stderr leads the message and stdout follows after " stdout: ". With empty
  // stderr, stdout alone follows the prefix, e.g. "... failed: only-out".
  if (!output->status.success()) {
    const std::string err = trimmed_output(output->stderr_bytes);
    std::string message = "gcloud auth application-default print-access-token failed: ";
    if (err.empty()) return std::unexpected(message + out);
    message += err;
    if (!out.empty()) message += " stdout: " + out;
    return std::unexpected(message);
  }
  // A successful exit with blank output is still an error, never an empty bearer token.
  if (out.empty()) return std::unexpected(std::string("gcloud returned an empty Google Calendar access token"));
  return out;
}

CalendarEvent parse_calendar_event(const json &item) {
  // "dateTime" wins when present, even when it is not text; "date" (an
  // all-day event) only when it is absent.
  auto when = [&item](std::string_view key) -> std::string {
    if (!item.is_object()) return {};
    auto it = item.find(key);
    if (it == item.end() || !it->is_object()) return {};
    if (it->contains("dateTime")) return string_member(*it, "dateTime");
    return string_member(*it, "date");
  };
  // Members that are missing or not strings give empty text, so the event always has all seven
  // fields.
  return {.id = string_member(item, "id"),
          .summary = string_member(item, "summary"),
          .description = string_member(item, "description"),
          .location = string_member(item, "location"),
          .start = when("start"),
          .end = when("end"),
          .html_link = string_member(item, "htmlLink")};
}

std::expected<std::string, std::string> check_status(const std::optional<std::string> &access_token) {
  auto token = get_calendar_access_token(access_token);
  if (!token) return std::unexpected(token.error());
  return std::string("Google Calendar API ready");
}

std::expected<std::vector<CalendarEvent>, std::string> list_events(const CalendarListQuery &query) {
  auto token = get_calendar_access_token(query.access_token);
  if (!token) return std::unexpected(token.error());
  // singleEvents=true expands recurring events into instances, which the Google API requires
  // before it accepts orderBy=startTime. These pairs keep a fixed order, with maxResults third.
  std::vector<std::pair<std::string, std::string>> params = {
      {"singleEvents", "true"},
      {"orderBy", "startTime"},
      {"maxResults", std::to_string(page_size(query.max_results))},
  };
  // Bounds are trimmed, and a blank bound is left out, so "  " for time_max adds no timeMax pair.
  if (auto min = clean_optional(query.time_min)) params.emplace_back("timeMin", *min);
  if (auto max = clean_optional(query.time_max)) params.emplace_back("timeMax", *max);
  return list_from(http::authorised("GET", http::with_query(google_events_url(query.calendar_id), params), *token),
                   kGoogle);
}

std::expected<CalendarEvent, std::string> create_event(const CalendarCreatePayload &payload) {
  // The payload is checked before the token is sought, so a bad payload never starts gcloud or
  // sends a request.
  if (auto checked = check_create_payload(payload); !checked) return std::unexpected(checked.error());
  auto token = get_calendar_access_token(payload.access_token);
  if (!token) return std::unexpected(token.error());
  const std::string zone = time_zone_of(payload);
  // Only the summary is trimmed; description and location go as given (empty when absent), and
  // start and end keep any trailing spaces.
  const json body = {
      {"summary", std::string(text::trim(payload.summary))},
      {"description", payload.description.value_or("")},
      {"location", payload.location.value_or("")},
      {"start", event_time(payload.start, zone)},
      {"end", event_time(payload.end, zone)},
  };
  auto request = http::authorised("POST", google_events_url(payload.calendar_id), *token);
  request.headers.emplace_back("Content-Type", "application/json");
  // Compact output without ASCII escaping keeps non-ASCII text as UTF-8; error_handler_t::replace
  // writes U+FFFD for invalid UTF-8 instead of letting dump throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return create_from(request, kGoogle);
}

}  // namespace google

namespace outlook {

std::expected<std::string, std::string> get_required_access_token(const std::optional<std::string> &argument) {
  // Unlike Google, there is no environment variable or tool to fall back on; a blank argument
  // fails.
  if (auto token = clean_optional(argument)) return *token;
  return std::unexpected(std::string("Outlook Calendar access token is required"));
}

std::optional<std::string> time_filter(const std::optional<std::string> &time_min,
                                       const std::optional<std::string> &time_max) {
  auto literal = [](const std::string &value) {
    std::string out = "'";
    // Each single quote is written twice inside the surrounding quotes, so a lone ' becomes ''''.
    for (char c : value) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  };
  std::string filter;
  // With both bounds the clauses join with " and ": min "a" and max "b" give "start/dateTime ge
  // 'a' and end/dateTime le 'b'"; either bound alone stands by itself.
  if (auto min = clean_optional(time_min)) filter = "start/dateTime ge " + literal(*min);
  if (auto max = clean_optional(time_max)) {
    if (!filter.empty()) filter += " and ";
    filter += "end/dateTime le " + literal(*max);
  }
  if (filter.empty()) return std::nullopt;
  return filter;
}

CalendarEvent parse_outlook_calendar_event(const json &item) {
  auto nested = [&item](std::string_view outer, std::string_view inner) -> std::string {
    if (!item.is_object()) return {};
    auto it = item.find(outer);
    // An outer member that is not an object gives empty text through string_member, so a
    // plain-string location yields "".
    return it == item.end() ? std::string() : string_member(*it, inner);
  };
  // Only dateTime is read for start and end, so an all-day item carrying only "date" gets empty
  // times, unlike the Google parser.
  return {.id = string_member(item, "id"),
          .summary = string_member(item, "subject"),
          .description = string_member(item, "bodyPreview"),
          .location = nested("location", "displayName"),
          .start = nested("start", "dateTime"),
          .end = nested("end", "dateTime"),
          .html_link = string_member(item, "webLink")};
}

std::expected<std::string, std::string> check_status(const std::optional<std::string> &access_token) {
  auto token = get_required_access_token(access_token);
  if (!token) return std::unexpected(token.error());
  return std::string("Outlook Calendar API ready");
}

std::expected<std::vector<CalendarEvent>, std::string> list_events(const CalendarListQuery &query) {
  auto token = get_required_access_token(query.access_token);
  if (!token) return std::unexpected(token.error());
  // $select asks only for the members the parser reads; the pairs keep a fixed order, with $top
  // first.
  std::vector<std::pair<std::string, std::string>> params = {
      {"$top", std::to_string(page_size(query.max_results))},
      {"$orderby", "start/dateTime"},
      {"$select", "id,subject,bodyPreview,location,start,end,webLink"},
  };
  // A $filter pair is added only when at least one bound is non-blank.
  if (auto filter = time_filter(query.time_min, query.time_max)) params.emplace_back("$filter", *filter);
  return list_from(http::authorised("GET", http::with_query(outlook_events_url(query.calendar_id), params), *token),
                   kOutlook);
}

std::expected<CalendarEvent, std::string> create_event(const CalendarCreatePayload &payload) {
  if (auto checked = check_create_payload(payload); !checked) return std::unexpected(checked.error());
  auto token = get_required_access_token(payload.access_token);
  if (!token) return std::unexpected(token.error());
  const std::string zone = time_zone_of(payload);
  // Outlook nests the description as plain-text body content and the location under displayName;
  // the subject is the trimmed summary.
  const json body = {
      {"subject", std::string(text::trim(payload.summary))},
      {"body", {{"contentType", "text"}, {"content", payload.description.value_or("")}}},
      {"location", {{"displayName", payload.location.value_or("")}}},
      {"start", event_time(payload.start, zone)},
      {"end", event_time(payload.end, zone)},
  };
  auto request = http::authorised("POST", outlook_events_url(payload.calendar_id), *token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return create_from(request, kOutlook);
}

}  // namespace outlook

}  // namespace velmora::calendar
