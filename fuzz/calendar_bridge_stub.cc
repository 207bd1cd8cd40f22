// The desktop calendar settings opener, for the answer parser's fuzz target:
// the target feeds answers to the parser and never loads the bridge itself.
#include <expected>
#include <string>

#include "calendar-bridge/desktop_settings.h"

namespace velmora::calendar_bridge {
std::expected<void, std::string> open_desktop_calendar_settings() { return std::unexpected(std::string("none")); }
}  // namespace velmora::calendar_bridge
