/*
 * Adapts the Google and Outlook calendar clients to command results. Each entry point loads the
 * project environment, calls the provider and converts its typed answer or error into JSON through
 * as_json.
 */
#include "core/calendar/calendar_commands.h"

#include "calendar/cloud.h"
#include "core/env/environment.h"

namespace velmora {

namespace {

// A string answer, such as a status message, becomes a JSON string, and any other type goes
// through calendar::to_json. An error passes through unchanged.
template <typename T>
CalendarResult as_json(std::expected<T, std::string> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if constexpr (std::is_same_v<T, std::string>) {
    return nlohmann::ordered_json(std::move(*value));
  } else {
    return calendar::to_json(*value);
  }
}

}  // namespace

CalendarResult calendar_check_status(const ProjectPaths &paths, const std::optional<std::string> &access_token) {
  // Loaded on every call, before the client reads its settings, so values written to the project's
  // .env are seen; GoogleSettingsMayComeFromDotEnv relies on this.
  load_project_environment(paths);
  return as_json(calendar::google::check_status(access_token));
}

CalendarResult calendar_list_events(const ProjectPaths &paths, const calendar::CalendarListQuery &query) {
  load_project_environment(paths);
  return as_json(calendar::google::list_events(query));
}

CalendarResult calendar_create_event(const ProjectPaths &paths, const calendar::CalendarCreatePayload &payload) {
  load_project_environment(paths);
  return as_json(calendar::google::create_event(payload));
}

CalendarResult outlook_calendar_check_status(const ProjectPaths &paths,
                                             const std::optional<std::string> &access_token) {
  load_project_environment(paths);
  return as_json(calendar::outlook::check_status(access_token));
}

CalendarResult outlook_calendar_list_events(const ProjectPaths &paths, const calendar::CalendarListQuery &query) {
  load_project_environment(paths);
  return as_json(calendar::outlook::list_events(query));
}

CalendarResult outlook_calendar_create_event(const ProjectPaths &paths,
                                             const calendar::CalendarCreatePayload &payload) {
  load_project_environment(paths);
  return as_json(calendar::outlook::create_event(payload));
}

}  // namespace velmora
