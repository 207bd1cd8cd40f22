#pragma once
// The calendar commands: Google Calendar, Outlook calendars and the
// desktop's own calendar store. Each loads the project environment first, so
// calendar settings may live in `.env`, and keeps nothing between calls.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "calendar/records.h"
#include "core/env/project.h"

namespace velmora {

using CalendarResult = std::expected<nlohmann::ordered_json, std::string>;

// "Google Calendar API ready" once an access token is found.
[[nodiscard]] CalendarResult calendar_check_status(const ProjectPaths &paths,
                                                   const std::optional<std::string> &access_token);
[[nodiscard]] CalendarResult calendar_list_events(const ProjectPaths &paths, const calendar::CalendarListQuery &query);
[[nodiscard]] CalendarResult calendar_create_event(const ProjectPaths &paths,
                                                   const calendar::CalendarCreatePayload &payload);

// "Outlook Calendar API ready" once an access token is given.
[[nodiscard]] CalendarResult outlook_calendar_check_status(const ProjectPaths &paths,
                                                           const std::optional<std::string> &access_token);
[[nodiscard]] CalendarResult outlook_calendar_list_events(const ProjectPaths &paths,
                                                          const calendar::CalendarListQuery &query);
[[nodiscard]] CalendarResult outlook_calendar_create_event(const ProjectPaths &paths,
                                                           const calendar::CalendarCreatePayload &payload);

}  // namespace velmora
