// Calendar answers: the desktop store's JSON envelope, and the events Google
// Calendar and Microsoft Graph list.
#include <cstdlib>
#include <cstring>
#include <string>

#include "calendar/cloud.h"
#include "calendar/records.h"
#include "core/calendar/desktop_calendar.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

namespace {

// The bridge hands over a NUL-terminated copy it allocated.
char* bridge_copy(const std::string& text) {
  // The size+1 covers the terminating NUL from c_str.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// One input drives every calendar parser: the desktop envelope read as four result types, then the
// Google and Microsoft Graph event parsers and event_from_json. All results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(velmora::fuzz::as_text(data, size));
  using velmora::calendar::CalendarEvent;
  (void)velmora::parse_apple_response<nlohmann::ordered_json>(bridge_copy(text));
  (void)velmora::parse_apple_response<std::string>(bridge_copy(text));
  (void)velmora::parse_apple_response<CalendarEvent>(bridge_copy(text));
  // Parsed event lists are dumped with the replace handler, so invalid UTF-8 in their strings
  // cannot make dump throw.
  if (auto events = velmora::parse_apple_response<std::vector<CalendarEvent>>(bridge_copy(text))) {
    (void)velmora::calendar::to_json(*events).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  // With exceptions off, bad JSON yields a discarded value instead of throwing; only valid JSON
  // reaches the cloud parsers.
  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_discarded()) {
    (void)velmora::calendar::google::parse_calendar_event(answer);
    (void)velmora::calendar::outlook::parse_outlook_calendar_event(answer);
  }
  // Parsed a second time as ordered_json, the type event_from_json takes.
  auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!ordered.is_discarded()) (void)velmora::calendar::event_from_json(ordered);
  return 0;
}
