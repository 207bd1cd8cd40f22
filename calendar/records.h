#pragma once
// The records every calendar back end shares: one event as the interface
// sees it, the creation request it sends, and the rules all back ends apply
// to them (page size, optional texts, the checks before creating).

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora::calendar {

using Json = nlohmann::ordered_json;

// One event. Every field is text, empty when the source has nothing; times
// are passed on exactly as the source writes them.
struct CalendarEvent {
  std::string id;
  std::string summary;
  std::string description;
  std::string location;
  std::string start;
  std::string end;
  std::string html_link;
  friend bool operator==(const CalendarEvent &, const CalendarEvent &) = default;
};

// What the interface asks to create.
struct CalendarCreatePayload {
  std::optional<std::string> calendar_id{};
  std::optional<std::string> access_token;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::string start;
  std::string end;
  std::optional<std::string> time_zone;
};

// What the interface asks to list.
struct CalendarListQuery {
  std::optional<std::string> calendar_id{};
  std::optional<std::string> access_token;
  std::optional<std::string> time_min;
  std::optional<std::string> time_max;
  std::optional<std::uint32_t> max_results;
};

// Keys in the order id, summary, description, location, start, end, htmlLink.
[[nodiscard]] Json to_json(const CalendarEvent &event);
[[nodiscard]] Json to_json(const std::vector<CalendarEvent> &events);

// An event written by a calendar bridge: an object with all seven keys as
// strings. Errors name the first missing or mistyped field.
[[nodiscard]] std::expected<CalendarEvent, std::string> event_from_json(const Json &value);

// Command-argument decoder (found by argument-dependent lookup).
[[nodiscard]] std::expected<CalendarCreatePayload, std::string> decode_command_arg(
    const Json &value, std::type_identity<CalendarCreatePayload>);

// The trimmed text, or nothing when it is absent or blank.
[[nodiscard]] std::optional<std::string> clean_optional(const std::optional<std::string> &value);

// 20 when absent, otherwise at most 100 (0 stays 0).
[[nodiscard]] std::uint32_t page_size(std::optional<std::uint32_t> max_results);

// The checks every back end makes before creating, in this order: "event
// summary is required", then "event start and end are required" (on the
// trimmed texts).
[[nodiscard]] std::expected<void, std::string> check_create_payload(const CalendarCreatePayload &payload);

// The payload's time zone, or "Asia/Tokyo".
[[nodiscard]] std::string time_zone_of(const CalendarCreatePayload &payload);

}  // namespace velmora::calendar
