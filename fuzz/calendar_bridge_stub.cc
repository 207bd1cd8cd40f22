// The calendar bridge with no store behind it, for the answer parser's fuzz
// target: answers come from the fuzzer, and only releasing them matters.
#include <cstdlib>
#include <expected>
#include <string>

#include "calendar-bridge/calendar_bridge.h"
#include "calendar-bridge/desktop_settings.h"

extern "C" {
char* apple_calendar_check_status(void) { return nullptr; }
char* apple_calendar_debug_status(void) { return nullptr; }
char* apple_calendar_list_events(const char*, const char*, const char*, int) { return nullptr; }
char* apple_calendar_create_event(const char*, const char*, const char*, const char*, const char*, const char*) {
  return nullptr;
}
void apple_calendar_free(char* text) { std::free(text); }
}

namespace velmora::calendar_bridge {
std::expected<void, std::string> open_desktop_calendar_settings() { return std::unexpected(std::string("none")); }
}  // namespace velmora::calendar_bridge
