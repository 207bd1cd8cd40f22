#pragma once
// Google Calendar (API v3) and Outlook calendars (Microsoft Graph). Every call
// builds its own request with the access token it is given or finds; nothing
// is kept between calls. GOOGLE_CALENDAR_API_BASE_URL and
// MICROSOFT_GRAPH_API_BASE_URL replace the public endpoints.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/records.h"

namespace velmora::calendar {

// "@" → "%40", "#" → "%23", "/" → "%2F"; nothing else changes.
[[nodiscard]] std::string encode_calendar_id(std::string_view id);

// `text` as a single path segment: encode_calendar_id, then the characters a
// URL path cannot carry as they are (controls, space, non-ASCII bytes,
// `"<>?\`{}`) as %XX, so no id can end the path early or break the request.
[[nodiscard]] std::string calendar_path_segment(std::string_view id);

namespace google {

// The trimmed argument when not blank; else GOOGLE_CALENDAR_ID trimmed when
// set, valid UTF-8 and not blank; else "primary".
[[nodiscard]] std::string clean_calendar_id(const std::optional<std::string> &argument);

// The argument trimmed; else GOOGLE_CALENDAR_ACCESS_TOKEN trimmed; else what
// `gcloud auth application-default print-access-token` prints.
[[nodiscard]] std::expected<std::string, std::string> get_calendar_access_token(
    const std::optional<std::string> &argument);

// One Google event as a CalendarEvent; a value that is not an object gives
// an empty one.
[[nodiscard]] CalendarEvent parse_calendar_event(const nlohmann::json &item);

// "Google Calendar API ready" once a token is found; the service is not asked.
[[nodiscard]] std::expected<std::string, std::string> check_status(const std::optional<std::string> &access_token);
[[nodiscard]] std::expected<std::vector<CalendarEvent>, std::string> list_events(const CalendarListQuery &query);
[[nodiscard]] std::expected<CalendarEvent, std::string> create_event(const CalendarCreatePayload &payload);

}  // namespace google

namespace outlook {

// The argument trimmed, else "Outlook Calendar access token is required".
[[nodiscard]] std::expected<std::string, std::string> get_required_access_token(
    const std::optional<std::string> &argument);

// The "$filter" for the time bounds, or nothing without any. Single quotes
// inside a value are doubled, as OData string literals require, so a value
// cannot end its literal and add clauses of its own.
[[nodiscard]] std::optional<std::string> time_filter(const std::optional<std::string> &time_min,
                                                     const std::optional<std::string> &time_max);

[[nodiscard]] CalendarEvent parse_outlook_calendar_event(const nlohmann::json &item);

// "Outlook Calendar API ready" once a token is given; the service is not asked.
[[nodiscard]] std::expected<std::string, std::string> check_status(const std::optional<std::string> &access_token);
[[nodiscard]] std::expected<std::vector<CalendarEvent>, std::string> list_events(const CalendarListQuery &query);
[[nodiscard]] std::expected<CalendarEvent, std::string> create_event(const CalendarCreatePayload &payload);

}  // namespace outlook

}  // namespace velmora::calendar
