/*
 * Converts calendar events to and from ordered JSON, decodes the creation payload a command
 * receives, and holds small rules the back ends share: trimming optional text, capping the list
 * size, checking required creation fields and choosing a default time zone. Events go out through
 * to_json and come back through event_from_json, which needs all seven keys. A creation payload is
 * first decoded by decode_command_arg and can then be checked by check_create_payload.
 */
#include "calendar/records.h"

#include <algorithm>

#include "domain/json_decode.h"
#include "domain/text.h"

namespace velmora::calendar {

// Json is an ordered_json, so the order of these assignments is also the order of the keys in the
// output; event_from_json reads the same key names back.
Json to_json(const CalendarEvent &event) {
  Json out = Json::object();
  out["id"] = event.id;
  out["summary"] = event.summary;
  out["description"] = event.description;
  out["location"] = event.location;
  out["start"] = event.start;
  out["end"] = event.end;
  out["htmlLink"] = event.html_link;
  return out;
}

// An empty vector gives an empty JSON array, not null.
Json to_json(const std::vector<CalendarEvent> &events) {
  Json out = Json::array();
  for (const auto &event : events) out.push_back(to_json(event));
  return out;
}

// The shared decoder fills the event in place through these pointers; on failure the partly filled
// event is dropped and only the decoder's message is returned.
std::expected<CalendarEvent, std::string> event_from_json(const Json &value) {
  CalendarEvent event;
  auto read = json_decode::read_required_strings(value, "CalendarEvent",
                                                 {{"id", &event.id},
                                                  {"summary", &event.summary},
                                                  {"description", &event.description},
                                                  {"location", &event.location},
                                                  {"start", &event.start},
                                                  {"end", &event.end},
                                                  {"htmlLink", &event.html_link}});
  if (!read) return std::unexpected(std::move(read.error()));
  return event;
}

// The std::type_identity tag only selects this overload, so the generic ArgDecoder can reach it by
// argument-dependent lookup.
std::expected<CalendarCreatePayload, std::string> decode_command_arg(const Json &value,
                                                                     std::type_identity<CalendarCreatePayload>) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct CalendarCreatePayload"));
  CalendarCreatePayload payload;
  // Declaration order, so the first bad key is the one reported.
  struct Field {
    const char *key;
    std::optional<std::string> *optional;
    std::string *required;
  };
  const Field fields[] = {
      {"calendarId", &payload.calendar_id, nullptr},
      {"accessToken", &payload.access_token, nullptr},
      {"summary", nullptr, &payload.summary},
      {"description", &payload.description, nullptr},
      {"location", &payload.location, nullptr},
      {"start", nullptr, &payload.start},
      {"end", nullptr, &payload.end},
      {"timeZone", &payload.time_zone, nullptr},
  };
  // Fields decoded before a failure stay only in the local payload, which is thrown away with the
  // error.
  for (const auto &field : fields) {
    if (field.required != nullptr) {
      auto text = json_decode::required_string(value, field.key);
      if (!text) return std::unexpected(text.error());
      *field.required = std::move(*text);
    } else {
      auto text = json_decode::optional_string(value, field.key);
      if (!text) return std::unexpected(text.error());
      *field.optional = std::move(*text);
    }
  }
  return payload;
}

// For example, " Tokyo " becomes "Tokyo", while "   " and an absent value both become nullopt, so
// callers need not tell blank from absent.
std::optional<std::string> clean_optional(const std::optional<std::string> &value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Example: 50 gives 50, 500 is capped to 100, and nullopt gives the default 20.
std::uint32_t page_size(std::optional<std::uint32_t> max_results) {
  return max_results ? std::min<std::uint32_t>(*max_results, 100) : 20;
}

// The summary is checked first, so a payload whose fields are all blank reports only the summary
// error.
std::expected<void, std::string> check_create_payload(const CalendarCreatePayload &payload) {
  if (text::is_blank(payload.summary)) return std::unexpected(std::string("event summary is required"));
  if (text::is_blank(payload.start) || text::is_blank(payload.end)) {
    return std::unexpected(std::string("event start and end are required"));
  }
  return {};
}

// A blank or whitespace-only zone counts as absent through clean_optional and also falls back to
// the default; a given zone is returned trimmed.
std::string time_zone_of(const CalendarCreatePayload &payload) {
  return clean_optional(payload.time_zone).value_or("Asia/Tokyo");
}

}  // namespace velmora::calendar
