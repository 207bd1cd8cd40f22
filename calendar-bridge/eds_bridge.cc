// The desktop calendar bridge over Evolution Data Server.
//
// Every call opens the source registry on the session bus, finds the
// calendar sources, connects to the ones it needs and lets go of everything
// before it answers. All waiting happens on a private main context (so the
// caller's main loop is never run from inside a call) and under one
// cancellable that a watchdog cancels when the call's time is up.

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calendar-bridge/calendar_bridge.h"
#include "calendar-bridge/iso_time.h"
#include "domain/text.h"

namespace {

using Json = nlohmann::ordered_json;
using velmora::calendar_bridge::format_iso_utc;
using velmora::calendar_bridge::parse_iso_with_zone;

// How long one call may wait for the store in all: a fresh session starts
// the registry and the calendar factory by D-Bus activation first.
constexpr std::chrono::seconds kCallLimit{15};
// How long the registry service may take to start, within the call's limit.
constexpr std::chrono::seconds kStartLimit{10};
// The registry's bus name for the library version built against.
constexpr const char* kRegistryService = "org.gnome.evolution.dataserver.Sources5";
constexpr int kDefaultCount = 20;
constexpr int kMaxCount = 100;
constexpr std::time_t kDefaultWindow = 30 * 24 * 60 * 60;

// ---- answers ----------------------------------------------------------------

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

char* answer(const Json& envelope) {
  try {
    return copy_text(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
    return copy_text(R"({"ok":false,"error":"Apple Calendar response encoding failed"})");
  }
}

char* answer_value(Json value) { return answer(Json{{"ok", true}, {"value", std::move(value)}}); }

char* answer_error(const std::string& message) {
  return answer(Json{{"ok", false}, {"error", message.empty() ? std::string("Apple Calendar failed") : message}});
}

// ---- GLib ownership ---------------------------------------------------------

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string text_of(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The trimmed input; null counts as empty.
std::string trimmed(const char* text) { return text != nullptr ? std::string(velmora::text::trim(text)) : ""; }

std::string no_answer_within(std::chrono::seconds limit) {
  return "デスクトップのカレンダー(Evolution Data Server)が" + std::to_string(limit.count()) +
         "秒以内に応答しませんでした";
}

// ---- one call ---------------------------------------------------------------

// The context, cancellable and watchdog of one bridge call. Objects made
// during the call must be released before it ends.
class StoreCall {
 public:
  StoreCall() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!finished_.wait_for(lock, kCallLimit, [this] { return done_; })) {
        timed_out_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~StoreCall() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    watchdog_.join();
    // Let go of anything the library still had queued on the private context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;

  [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }

  // The message for a failed step: the time-out when the watchdog stopped
  // it, otherwise `what` and the library's error.
  [[nodiscard]] std::string failure(const std::string& what, const GError* error) {
    {
      std::lock_guard lock(mutex_);
      if (timed_out_) return no_answer_within(kCallLimit);
    }
    return error != nullptr && error->message != nullptr ? what + ": " + error->message : what;
  }

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool timed_out_ = false;
  std::thread watchdog_;
};

// ---- access -----------------------------------------------------------------

struct Access {
  Ref<ESourceRegistry> registry;
  std::string message;  // empty when granted
  ErrorPtr error;       // the library's error behind a refusal, if any
};

const char* const kNoCalendar =
    "デスクトップのカレンダーが見つかりません。カレンダーのサービス(evolution-data-server)が"
    "入っていないか、カレンダーが1つもありません。";

// All enabled calendar sources, by title and then by id, so "the first
// calendar with this title" is the same on every call.
std::vector<Ref<ESource>> calendar_sources(ESourceRegistry* registry) {
  std::vector<Ref<ESource>> sources;
  GList* list = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* item = list; item != nullptr; item = item->next) sources.emplace_back(E_SOURCE(item->data));
  g_list_free(list);  // the references now belong to `sources`
  std::stable_sort(sources.begin(), sources.end(), [](const Ref<ESource>& a, const Ref<ESource>& b) {
    int by_title = g_strcmp0(e_source_get_display_name(a.get()), e_source_get_display_name(b.get()));
    return by_title != 0 ? by_title < 0 : g_strcmp0(e_source_get_uid(a.get()), e_source_get_uid(b.get())) < 0;
  });
  return sources;
}

// Access on Linux: the calendar store answers on the session bus and has at
// least one calendar. There is nothing to grant; what is missing is named.
Access request_calendar_access(StoreCall& call) {
  Access access;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, call.cancellable(), &error);
  if (address == nullptr) {
    access.error.reset(error);
    access.message = call.failure("デスクトップのカレンダーに接続できません。セッションバス(D-Bus)が見つかりません",
                                  access.error.get());
    return access;
  }
  g_free(address);
  // Start the registry service ourselves, with a time limit of our own: the
  // registry's constructor would wait out D-Bus's default 25 s for a service
  // that never answers, whatever its cancellable says.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable(), &error);
  if (bus == nullptr) {
    access.error.reset(error);
    access.message = call.failure("デスクトップのカレンダーに接続できません。セッションバス(D-Bus)に接続できません",
                                  access.error.get());
    return access;
  }
  GVariant* started = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
      g_variant_new("(su)", kRegistryService, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kStartLimit).count()), call.cancellable(), &error);
  g_object_unref(bus);
  if (started == nullptr) {
    access.error.reset(error);
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
      access.message = kNoCalendar;  // the calendar services are not installed
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      access.message = no_answer_within(kStartLimit);
    } else {
      access.message =
          call.failure("デスクトップのカレンダー(Evolution Data Server)に接続できません", access.error.get());
    }
    return access;
  }
  g_variant_unref(started);
  ESourceRegistry* registry = e_source_registry_new_sync(call.cancellable(), &error);
  if (registry == nullptr) {
    access.error.reset(error);
    access.message =
        call.failure("デスクトップのカレンダー(Evolution Data Server)に接続できません", access.error.get());
    return access;
  }
  access.registry.reset(registry);
  // Without the calendar services on the bus the registry is empty rather
  // than failing.
  if (calendar_sources(registry).empty()) access.message = kNoCalendar;
  return access;
}

// The calendar for an id: the default for empty or "primary", else the
// calendar with that id, else the first with that exact title, else none.
Ref<ESource> calendar_for_identifier(ESourceRegistry* registry, const std::string& id) {
  if (id.empty() || id == "primary") return Ref<ESource>(e_source_registry_ref_default_calendar(registry));
  if (ESource* source = e_source_registry_ref_source(registry, id.c_str()); source != nullptr) {
    Ref<ESource> found(source);
    if (e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return found;
  }
  for (auto& source : calendar_sources(registry)) {
    if (g_strcmp0(e_source_get_display_name(source.get()), id.c_str()) == 0) return std::move(source);
  }
  return nullptr;
}

std::expected<Ref<ECalClient>, std::string> connect(StoreCall& call, ESource* source) {
  GError* error = nullptr;
  // (guint32) -1 skips waiting for the "connected" state, which local
  // calendars never report, so connecting would otherwise take the whole
  // wait (and 0 waits forever).
  EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                              call.cancellable(), &error);
  if (client == nullptr) {
    ErrorPtr owned(error);
    return std::unexpected(
        call.failure("カレンダー「" + text_of(e_source_get_display_name(source)) + "」を開けません", owned.get()));
  }
  Ref<ECalClient> cal(E_CAL_CLIENT(client));
  // Times without a zone (floating) are read in the desktop's own zone.
  if (ICalTimezone* local = e_cal_util_get_system_timezone(); local != nullptr) {
    e_cal_client_set_default_timezone(cal.get(), local);
  }
  return cal;
}

// ---- events -----------------------------------------------------------------

// Seconds since the epoch of a component time; a time without a zone is
// read in `fallback`.
std::time_t seconds_of(ICalTime* time, ICalTimezone* fallback) {
  ICalTimezone* zone = i_cal_time_is_utc(time) ? i_cal_timezone_get_utc_timezone() : i_cal_time_get_timezone(time);
  if (zone == nullptr) zone = fallback != nullptr ? fallback : i_cal_timezone_get_utc_timezone();
  return static_cast<std::time_t>(i_cal_time_as_timet_with_zone(time, zone));
}

struct Event {
  std::time_t start = 0;
  Json dictionary;
};

Json event_dictionary(ICalComponent* component, std::optional<std::time_t> start, std::optional<std::time_t> end) {
  return Json{{"id", text_of(i_cal_component_get_uid(component))},
              {"summary", text_of(i_cal_component_get_summary(component))},
              {"description", text_of(i_cal_component_get_description(component))},
              {"location", text_of(i_cal_component_get_location(component))},
              {"start", start ? format_iso_utc(*start) : std::string()},
              {"end", end ? format_iso_utc(*end) : std::string()},
              {"htmlLink", ""}};
}

struct InstanceSink {
  ICalTimezone* fallback;
  std::vector<Event>* events;
};

gboolean collect_instance(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                          GError**) {
  auto* sink = static_cast<InstanceSink*>(data);
  const std::time_t start_seconds = seconds_of(start, sink->fallback);
  sink->events->push_back({start_seconds, event_dictionary(component, start_seconds, seconds_of(end, sink->fallback))});
  return TRUE;
}

// The stored times of a component (after the store has saved it).
std::optional<std::time_t> component_time(ECalClient* client, ICalComponent* component, bool start) {
  ICalProperty* property =
      i_cal_component_get_first_property(component, start ? I_CAL_DTSTART_PROPERTY : I_CAL_DTEND_PROPERTY);
  if (property == nullptr) return std::nullopt;
  ICalTime* time = start ? i_cal_component_get_dtstart(component) : i_cal_component_get_dtend(component);
  ICalTimezone* zone = nullptr;
  ICalParameter* tzid = i_cal_property_get_first_parameter(property, I_CAL_TZID_PARAMETER);
  if (tzid != nullptr) {
    GError* error = nullptr;
    if (!e_cal_client_get_timezone_sync(client, i_cal_parameter_get_tzid(tzid), &zone, nullptr, &error)) {
      g_clear_error(&error);
      zone = i_cal_timezone_get_builtin_timezone_from_tzid(i_cal_parameter_get_tzid(tzid));
    }
    g_object_unref(tzid);
  }
  g_object_unref(property);
  std::optional<std::time_t> out;
  if (time != nullptr) {
    out = seconds_of(time, zone != nullptr ? zone : e_cal_client_get_default_timezone(client));
    g_object_unref(time);
  }
  return out;
}

// ---- diagnostics ------------------------------------------------------------

std::string executable_path() {
  std::error_code ignored;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return path.string();
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

extern "C" {

char* apple_calendar_check_status(void) {
  StoreCall call;
  Access access = request_calendar_access(call);
  if (!access.message.empty()) return answer_error(access.message);
  return answer_value("Apple Calendar ready");
}

char* apple_calendar_debug_status(void) {
  StoreCall call;
  const bool main_thread = on_main_thread();
  Access access = request_calendar_access(call);
  const bool ready = access.message.empty();
  const GError* error = access.error.get();
  // The keys EventKit's diagnostic has, filled with what they mean here: no
  // bundle and no permission dialog, the store's answer as the "request".
  return answer_value(Json{
      {"bundleIdentifier", ""},
      {"bundlePath", ""},
      {"executablePath", executable_path()},
      {"statusBefore", "notDetermined"},
      {"statusAfter", ready ? "authorized" : "unavailable"},
      {"requestApi", "e_source_registry_new_sync"},
      {"requestGranted", ready},
      {"requestErrorDomain", error != nullptr ? text_of(g_quark_to_string(error->domain)) : ""},
      {"requestErrorCode", error != nullptr ? error->code : 0},
      {"requestError", error != nullptr ? text_of(error->message) : ""},
      {"calledOnMainThread", main_thread},
      {"isAppBundleRuntime", false},
      {"ready", ready},
      {"message", access.message},
  });
}

char* apple_calendar_list_events(const char* calendar_id, const char* time_min, const char* time_max, int max_count) {
  StoreCall call;
  Access access = request_calendar_access(call);
  if (!access.message.empty()) return answer_error(access.message);

  const std::time_t start = parse_iso_with_zone(text_of(time_min)).value_or(std::time(nullptr));
  const std::time_t end = parse_iso_with_zone(text_of(time_max)).value_or(start + kDefaultWindow);

  std::vector<Ref<ESource>> sources;
  Ref<ESource> found = calendar_for_identifier(access.registry.get(), trimmed(calendar_id));
  const bool every_calendar = !found;
  if (found) {
    sources.push_back(std::move(found));
  } else {
    sources = calendar_sources(access.registry.get());
  }

  std::vector<Event> events;
  for (const auto& source : sources) {
    auto client = connect(call, source.get());
    // Across every calendar, one that cannot be opened (an account that is
    // offline, say) leaves out its own events only.
    if (!client && every_calendar && !g_cancellable_is_cancelled(call.cancellable())) continue;
    if (!client) return answer_error(client.error());
    InstanceSink sink{e_cal_client_get_default_timezone(client->get()), &events};
    e_cal_client_generate_instances_sync(client->get(), start, end, call.cancellable(), collect_instance, &sink);
    if (g_cancellable_is_cancelled(call.cancellable())) return answer_error(call.failure("", nullptr));
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  const std::size_t limit = max_count <= 0 ? kDefaultCount : std::min(max_count, kMaxCount);
  Json value = Json::array();
  for (std::size_t i = 0; i < events.size() && i < limit; ++i) value.push_back(std::move(events[i].dictionary));
  return answer_value(std::move(value));
}

char* apple_calendar_create_event(const char* calendar_id, const char* summary, const char* description,
                                  const char* location, const char* start, const char* end) {
  StoreCall call;
  Access access = request_calendar_access(call);
  if (!access.message.empty()) return answer_error(access.message);

  const std::string title = trimmed(summary);
  if (title.empty()) return answer_error("event summary is required");
  const auto start_at = parse_iso_with_zone(text_of(start));
  const auto end_at = parse_iso_with_zone(text_of(end));
  if (!start_at || !end_at) return answer_error("event start and end are required");
  Ref<ESource> source = calendar_for_identifier(access.registry.get(), trimmed(calendar_id));
  if (!source) return answer_error("デスクトップのカレンダーに保存先のカレンダーが見つかりません");

  auto client = connect(call, source.get());
  if (!client) return answer_error(client.error());

  ICalComponent* event = i_cal_component_new_vevent();
  gchar* uid = e_util_generate_uid();
  i_cal_component_set_uid(event, uid);
  g_free(uid);
  i_cal_component_set_summary(event, title.c_str());
  if (description != nullptr && *description != '\0') i_cal_component_set_description(event, description);
  if (location != nullptr && *location != '\0') i_cal_component_set_location(event, location);
  ICalTimezone* utc = i_cal_timezone_get_utc_timezone();
  for (auto [at, set] :
       {std::pair{*start_at, &i_cal_component_set_dtstart}, std::pair{*end_at, &i_cal_component_set_dtend},
        std::pair{std::time(nullptr), &i_cal_component_set_dtstamp}}) {
    ICalTime* time = i_cal_time_new_from_timet_with_zone(at, FALSE, utc);
    set(event, time);
    g_object_unref(time);
  }

  GError* error = nullptr;
  gchar* saved_uid = nullptr;
  const gboolean saved = e_cal_client_create_object_sync(client->get(), event, E_CAL_OPERATION_FLAG_NONE, &saved_uid,
                                                         call.cancellable(), &error);
  g_object_unref(event);
  if (!saved) {
    ErrorPtr owned(error);
    const std::string message = call.failure("Desktop calendar create failed", owned.get());
    return answer_error(message);
  }
  // Answer what the store kept, read back.
  ICalComponent* stored = nullptr;
  const gboolean found =
      e_cal_client_get_object_sync(client->get(), saved_uid, nullptr, &stored, call.cancellable(), &error);
  g_free(saved_uid);
  if (!found) {
    ErrorPtr owned(error);
    return answer_error(call.failure("Desktop calendar create failed", owned.get()));
  }
  Json value = event_dictionary(stored, component_time(client->get(), stored, true),
                                component_time(client->get(), stored, false));
  g_object_unref(stored);
  return answer_value(std::move(value));
}

void apple_calendar_free(char* text) { std::free(text); }

}  // extern "C"
