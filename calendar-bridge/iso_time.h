#pragma once
// The date texts of the calendar bridge: ISO 8601 internet date-times in,
// GMT texts ending in "Z" out.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::calendar_bridge {

// "2026-12-14T10:30:00Z", "2026-12-14T10:30:00.250+09:00" or "...+0900" as
// seconds since the epoch (fractions dropped). A text without a zone
// designator or offset, an empty text or an impossible date gives nothing.
[[nodiscard]] std::optional<std::time_t> parse_iso_with_zone(std::string_view text);

// "2026-12-14T01:30:00Z".
[[nodiscard]] std::string format_iso_utc(std::time_t seconds);

}  // namespace velmora::calendar_bridge
