#pragma once
// Opening the desktop's calendar settings, where the user adds or turns on
// the calendars the bridge sees.

#include <expected>
#include <string>

namespace velmora::calendar_bridge {

// Starts the first installed of: GNOME Settings at Online Accounts, GNOME
// Calendar, Evolution's calendar; it keeps running on its own. Fails with a
// message naming what to install when none is there, or with the launch
// error.
[[nodiscard]] std::expected<void, std::string> open_desktop_calendar_settings();

}  // namespace velmora::calendar_bridge
