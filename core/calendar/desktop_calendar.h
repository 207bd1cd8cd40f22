#pragma once
// The desktop calendar commands (named apple_calendar_* for the interface):
// the core side of the calendar bridge. Texts go to the bridge as C strings,
// its JSON answers come back as results.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/records.h"

namespace velmora {

using DesktopCalendarResult = std::expected<nlohmann::ordered_json, std::string>;

// A bridge answer read as the wanted value: a JSON value, a text, an event
// or a list of events. Releases `raw` at once (with the loaded bridge's
// apple_calendar_free; the C allocator's free before it is loaded).
// Errors: "Apple Calendar returned an empty response" (null), "failed to
// parse Apple Calendar response: {cause}", "Apple Calendar response did not
// include a value", the bridge's own error, or "Apple Calendar request
// failed" when it gave none.
template <typename T>
[[nodiscard]] std::expected<T, std::string> parse_apple_response(char* raw);

// The text as a C string for the bridge; "Apple Calendar payload contained an
// invalid null byte" when it holds a NUL character.
[[nodiscard]] std::expected<std::string, std::string> c_string(std::string_view text);

// The count the bridge gets: the page size every back end uses (0 stays 0,
// which the bridge reads as 20).
[[nodiscard]] int desktop_calendar_count(std::optional<std::uint32_t> max_results);

// The four bridge commands load the bridge module on first use; a bridge that
// cannot be loaded fails each of them with "the desktop calendar bridge could
// not be loaded: {cause}".
[[nodiscard]] DesktopCalendarResult desktop_calendar_check_status();
[[nodiscard]] DesktopCalendarResult desktop_calendar_debug_status();
// `access_token` of the query is not used.
[[nodiscard]] DesktopCalendarResult desktop_calendar_list_events(const calendar::CalendarListQuery& query);
// `accessToken` and `timeZone` are not used: start and end carry their zone.
[[nodiscard]] DesktopCalendarResult desktop_calendar_create_event(const calendar::CalendarCreatePayload& payload);

// Opens the desktop's calendar settings; answers null.
[[nodiscard]] DesktopCalendarResult open_apple_calendar_privacy_settings();

}  // namespace velmora
