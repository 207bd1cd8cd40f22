/*
 * Runs the desktop-calendar commands through a bridge module that is opened with dlopen on first
 * use. bridge() loads the module once and resolves its five C functions. Each command checks its
 * text arguments, turns them into C strings (refusing embedded NUL bytes) and calls the bridge.
 * The heap string that comes back goes to parse_apple_response, which copies the text, releases
 * the buffer with the bridge's own free function, reads the {ok, error, value} envelope and
 * decodes value into the wanted type. as_json then turns that into the command's JSON answer.
 */
#include "core/calendar/desktop_calendar.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <type_traits>

#include "calendar-bridge/calendar_bridge.h"
#include "calendar-bridge/desktop_settings.h"
#include "core/process/output_text.h"
#include "domain/json_decode.h"

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// The calendar bridge is a module loaded by the first desktop-calendar
// command: linked into the app, the calendar store's client libraries (NSS,
// libical, Camel among them) would be loaded and relocated at every start.
#ifndef VELMORA_CALENDAR_BRIDGE_PATH
#define VELMORA_CALENDAR_BRIDGE_PATH ""
#endif

// Holds one function pointer per bridge export. Each is typed from the bridge header's own
// declaration, so every call is checked against it.
struct Bridge {
  decltype(&apple_calendar_check_status) check_status = nullptr;
  decltype(&apple_calendar_debug_status) debug_status = nullptr;
  decltype(&apple_calendar_list_events) list_events = nullptr;
  decltype(&apple_calendar_create_event) create_event = nullptr;
  decltype(&apple_calendar_free) free = nullptr;
};

// How answers are released: the bridge's own function once it is loaded.
// Its answers come from the C allocator, which is what releases them before.
std::atomic<decltype(&apple_calendar_free)> release_answer{[](char* text) { std::free(text); }};

// Returns an error instead of a half-filled Bridge in three cases: the build has no bridge path,
// dlopen fails, or a symbol is missing. In the last case every missing name is listed,
// comma-separated, and the module is closed again.
std::expected<Bridge, std::string> open_bridge() {
  const std::string path = VELMORA_CALENDAR_BRIDGE_PATH;
  if (path.empty()) return std::unexpected(std::string("the desktop calendar bridge is not part of this build"));
  // RTLD_NOW resolves all of the module's symbols at load time, so an unresolvable dependency
  // shows up here as a load error rather than at the first call. RTLD_LOCAL keeps the module's
  // symbols out of the global namespace.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return std::unexpected("the desktop calendar bridge could not be loaded: " + std::string(::dlerror()));
  }
  Bridge bridge;
  std::string missing;
  auto resolve = [&](const char* name, auto& slot) {
    // dlsym returns void*. The cast goes to the slot's own pointer type, which is found by
    // stripping the reference from the lambda's auto& parameter.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(module, name));
    if (slot == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  };
  resolve("apple_calendar_check_status", bridge.check_status);
  resolve("apple_calendar_debug_status", bridge.debug_status);
  resolve("apple_calendar_list_events", bridge.list_events);
  resolve("apple_calendar_create_event", bridge.create_event);
  resolve("apple_calendar_free", bridge.free);
  if (!missing.empty()) {
    ::dlclose(module);
    return std::unexpected("the desktop calendar bridge at " + path + " lacks " + missing);
  }
  // Set only after every symbol has resolved, so release_answer never points into a module that
  // was closed on the failure path.
  release_answer = bridge.free;
  return bridge;
}

// The loaded bridge; loaded once, by the first caller (the module stays loaded).
std::expected<const Bridge*, std::string> bridge() {
  // A function-local static, so it is initialised once even with concurrent callers. A failed load
  // is kept as well, so later calls get the same error without trying to load again.
  static const std::expected<Bridge, std::string> loaded = open_bridge();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// The value inside an envelope as the wanted type.
template <typename T>
std::expected<T, std::string> value_as(const Json& value);

template <>
std::expected<Json, std::string> value_as<Json>(const Json& value) {
  return value;
}

template <>
std::expected<std::string, std::string> value_as<std::string>(const Json& value) {
  // A non-string value is reported in the decoder's "invalid type" wording, which
  // parse_apple_response then prefixes with its parse-failure text.
  if (!value.is_string()) return std::unexpected(json_decode::invalid_type(value, "a string"));
  return value.get<std::string>();
}

template <>
std::expected<calendar::CalendarEvent, std::string> value_as<calendar::CalendarEvent>(const Json& value) {
  return calendar::event_from_json(value);
}

template <>
std::expected<std::vector<calendar::CalendarEvent>, std::string> value_as<std::vector<calendar::CalendarEvent>>(
    const Json& value) {
  if (!value.is_array()) return std::unexpected(json_decode::invalid_type(value, "a sequence"));
  std::vector<calendar::CalendarEvent> events;
  for (const auto& item : value) {
    auto event = calendar::event_from_json(item);
    // The first event that fails to decode fails the whole list, and events already decoded are
    // dropped.
    if (!event) return std::unexpected(event.error());
    events.push_back(std::move(*event));
  }
  return events;
}

template <typename T>
DesktopCalendarResult as_json(std::expected<T, std::string> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if constexpr (std::is_same_v<T, Json>) {
    return std::move(*value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(std::move(*value));
  } else {
    return calendar::to_json(*value);
  }
}

}  // namespace

template <typename T>
std::expected<T, std::string> parse_apple_response(char* raw) {
  // A null answer is returned as an error at once and is never passed to the release function.
  if (raw == nullptr) return std::unexpected(std::string("Apple Calendar returned an empty response"));
  // The text is copied before the buffer is released on the next line; reading raw after the
  // release would touch freed memory.
  const std::string text = lossy_utf8(raw);
  release_answer.load()(raw);
  const std::string parse_failure = "failed to parse Apple Calendar response: ";
  Json envelope;
  try {
    envelope = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(parse_failure + e.what());
  }
  if (!envelope.is_object()) {
    return std::unexpected(parse_failure + json_decode::invalid_type(envelope, "struct AppleCalendarResponse"));
  }
  auto ok = envelope.find("ok");
  if (ok == envelope.end()) return std::unexpected(parse_failure + "missing field `ok`");
  if (!ok->is_boolean()) return std::unexpected(parse_failure + json_decode::invalid_type(*ok, "a boolean"));
  // For ok:false, an absent or null error gives a generic message, while a string error is
  // returned as it is, without the parse prefix. For example, {"ok":false,"error":"denied"} yields
  // "denied".
  if (!ok->get<bool>()) {
    auto error = envelope.find("error");
    if (error == envelope.end() || error->is_null())
      return std::unexpected(std::string("Apple Calendar request failed"));
    if (!error->is_string()) return std::unexpected(parse_failure + json_decode::invalid_type(*error, "a string"));
    return std::unexpected(error->get<std::string>());
  }
  auto value = envelope.find("value");
  // An ok:true envelope whose value is missing or null still counts as a failure, whatever type
  // was asked for.
  if (value == envelope.end() || value->is_null()) {
    return std::unexpected(std::string("Apple Calendar response did not include a value"));
  }
  auto typed = value_as<T>(*value);
  if (!typed) return std::unexpected(parse_failure + typed.error());
  return typed;
}

// Explicit instantiations for the four answer types, since the template body is defined only in
// this file.
template std::expected<Json, std::string> parse_apple_response<Json>(char*);
template std::expected<std::string, std::string> parse_apple_response<std::string>(char*);
template std::expected<calendar::CalendarEvent, std::string> parse_apple_response<calendar::CalendarEvent>(char*);
template std::expected<std::vector<calendar::CalendarEvent>, std::string>
parse_apple_response<std::vector<calendar::CalendarEvent>>(char*);

std::expected<std::string, std::string> c_string(std::string_view text) {
  // An embedded NUL would quietly cut short the C string handed to the bridge, so such text is
  // refused instead.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("Apple Calendar payload contained an invalid null byte"));
  }
  return std::string(text);
}

// The page size from calendar::page_size, narrowed to int for the bridge's count parameter.
int desktop_calendar_count(std::optional<std::uint32_t> max_results) {
  return static_cast<int>(calendar::page_size(max_results));
}

DesktopCalendarResult desktop_calendar_check_status() {
  auto loaded = bridge();
  if (!loaded) return std::unexpected(loaded.error());
  return as_json(parse_apple_response<std::string>((*loaded)->check_status()));
}

DesktopCalendarResult desktop_calendar_debug_status() {
  auto loaded = bridge();
  if (!loaded) return std::unexpected(loaded.error());
  return as_json(parse_apple_response<Json>((*loaded)->debug_status()));
}

DesktopCalendarResult desktop_calendar_list_events(const calendar::CalendarListQuery& query) {
  // Absent or blank time bounds become empty strings, and a missing calendar ID becomes "primary".
  auto text = [](const std::optional<std::string>& value) { return calendar::clean_optional(value).value_or(""); };
  auto calendar_id = c_string(calendar::clean_optional(query.calendar_id).value_or("primary"));
  if (!calendar_id) return std::unexpected(calendar_id.error());
  auto time_min = c_string(text(query.time_min));
  if (!time_min) return std::unexpected(time_min.error());
  auto time_max = c_string(text(query.time_max));
  if (!time_max) return std::unexpected(time_max.error());
  // Every argument is checked before the bridge is loaded, so a bad argument is reported without
  // calling dlopen.
  auto loaded = bridge();
  if (!loaded) return std::unexpected(loaded.error());
  return as_json(parse_apple_response<std::vector<calendar::CalendarEvent>>((*loaded)->list_events(
      calendar_id->c_str(), time_min->c_str(), time_max->c_str(), desktop_calendar_count(query.max_results))));
}

DesktopCalendarResult desktop_calendar_create_event(const calendar::CalendarCreatePayload& payload) {
  // The payload is checked by the shared create-event rules before any field is converted.
  if (auto checked = calendar::check_create_payload(payload); !checked) return std::unexpected(checked.error());
  const std::string calendar_id = calendar::clean_optional(payload.calendar_id).value_or("primary");
  const std::string description = payload.description.value_or("");
  const std::string location = payload.location.value_or("");
  // texts keeps the six converted strings alive until create_event returns. They are stored in the
  // bridge's argument order: calendar ID, summary, description, location, start, end.
  std::vector<std::string> texts;
  for (const std::string* text :
       {&calendar_id, &payload.summary, &description, &location, &payload.start, &payload.end}) {
    auto c = c_string(*text);
    if (!c) return std::unexpected(c.error());
    texts.push_back(std::move(*c));
  }
  auto loaded = bridge();
  if (!loaded) return std::unexpected(loaded.error());
  return as_json(parse_apple_response<calendar::CalendarEvent>((*loaded)->create_event(
      texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), texts[4].c_str(), texts[5].c_str())));
}

DesktopCalendarResult open_apple_calendar_privacy_settings() {
  auto opened = calendar_bridge::open_desktop_calendar_settings();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Opening the settings returns no data, so success is answered as JSON null.
  return Json(nullptr);
}

}  // namespace velmora
