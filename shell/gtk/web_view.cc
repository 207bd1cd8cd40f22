// The web side of the GTK shell: the velmora://app/ scheme that serves the
// built interface out of the executable, the bridge's script message handler,
// permission and navigation rules, and WebDriver automation.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/text.h"
#include "shell/gtk/ui_files.h"

// Generated from dist/ by embed_ui.cmake.
extern "C" void velmora_ui_register_resource(void);
extern "C" GResource* velmora_ui_get_resource(void);

namespace velmora::shell::gtk {

namespace {

// WebKit has the web process drop its caches once it passes a third of this,
// and harder past half of it.
constexpr guint kWebProcessMemoryLimitMb = 512;

// The built interface's files, under this prefix in the program's resource.
constexpr std::string_view kResourcePrefix = "/com/velmora/desktop/ui/";

GBytes* lookup_ui_file(const std::string& file) {
  std::string path = std::string(kResourcePrefix) + file;
  return g_resource_lookup_data(velmora_ui_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) {
    fail_request(request, concat(uri ? uri : "", " is not part of the app"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string file = file_for_request_path(path ? path : "/");
  GBytes* bytes = lookup_ui_file(file);
  if (bytes == nullptr) {
    file = std::string(kIndexFile);
    bytes = lookup_ui_file(file);
  }
  if (bytes == nullptr) {
    fail_request(request, "the built interface is missing index.html");
    return;
  }

  std::string mime(mime_type_for(file));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string content_type = mime.starts_with("text/") ? mime + "; charset=utf-8" : mime;
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool view_shows_app(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_app_origin(uri);
}

// A reply to one bridge message, finished on the main loop.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void finish(const CallAnswer& answer) {
    if (answer.ok) {
      JSCValue* value = jsc_value_new_string(context_, answer.text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      // The page sees the string as the rejection; keep it valid UTF-8.
      gchar* text = g_utf8_make_valid(answer.text.c_str(), static_cast<gssize>(answer.text.size()));
      webkit_script_message_reply_return_error_message(reply_, text);
      g_free(text);
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Holds a pending reply until the answer comes, from whichever thread; an
// answer that never comes still settles the page's promise.
struct ReplySlot {
  GtkShell::Impl* impl;
  std::atomic<PendingReply*> pending;

  ReplySlot(GtkShell::Impl* owner, PendingReply* reply) : impl(owner), pending(reply) {}
  ~ReplySlot() {
    if (PendingReply* reply = pending.exchange(nullptr)) {
      impl->post([reply] {
        reply->finish({false, "the core dropped the call without an answer"});
        delete reply;
      });
    }
  }

  void answer(CallAnswer answer) {
    PendingReply* reply = pending.exchange(nullptr);
    if (reply == nullptr) return;
    if (impl->on_main_thread()) {
      reply->finish(answer);
      delete reply;
      return;
    }
    impl->post([reply, answer = std::move(answer)] {
      reply->finish(answer);
      delete reply;
    });
  }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  mark_startup("first-command");
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl& impl = *entry->impl;
  PendingReply* pending = new PendingReply(reply, jsc_value_get_context(value));
  auto slot = std::make_shared<ReplySlot>(&impl, pending);

  run_guarded("bridge message", [&] {
    const char* uri = webkit_web_view_get_uri(entry->view);
    if (uri == nullptr || !is_app_origin(uri)) {
      slot->answer({false, refused_origin_error(uri ? uri : "")});
      return;
    }
    if (!jsc_value_is_string(value)) {
      slot->answer({false, "invalid bridge message: expected JSON text"});
      return;
    }
    gchar* text = jsc_value_to_string(value);
    std::string posted = text ? text : "";
    g_free(text);
    // The view shows the app, but the message may come from a frame of
    // another origin inside it: only the app's top frame holds the key.
    auto unsigned_text = strip_bridge_key(posted, entry->bridge_key);
    if (!unsigned_text) {
      slot->answer({false, refused_origin_error("a frame outside the app")});
      return;
    }
    auto message = parse_bridge_message(*unsigned_text);
    if (!message) {
      slot->answer({false, message.error()});
      return;
    }

    if (auto* call = std::get_if<BridgeCommand>(&*message)) {
      if (!impl.hooks.call) {
        slot->answer({false, concat("command ", call->name, " not found")});
        return;
      }
      impl.hooks.call(call->name, call->args, [slot](CallAnswer answer) { slot->answer(std::move(answer)); });
    } else if (auto* open = std::get_if<BridgeOpenUrl>(&*message)) {
      auto allowed = check_external_url(open->url);
      if (!allowed) {
        slot->answer({false, allowed.error()});
        return;
      }
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(open->url.c_str(), nullptr, &error)) {
        std::string cause = concat("failed to open ", open->url, ": ", error ? error->message : "unknown error");
        g_clear_error(&error);
        slot->answer({false, cause});
        return;
      }
      slot->answer({true, "null"});
    } else {
      start_window_drag(*entry);
      slot->answer({true, "null"});
    }
  });
  // Anything that escaped above still answers through the slot's destructor.
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool own_page = view_shows_app(view);
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The microphone only: no camera, no screen capture.
    allow = own_page && webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = own_page;  // device labels for the microphone list
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

bool navigation_stays_in_app(std::string_view uri) {
  return is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:velmora://app/");
}

// The window only ever shows the app. Links the user clicks to web pages open
// in the system browser; every other navigation elsewhere is ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_stays_in_app(target)) return FALSE;
  if (webkit_navigation_action_is_user_gesture(action) && check_external_url(target)) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
      g_warning("failed to open %s: %s", uri, error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    entry->has_press = true;
    entry->press_button = event->button;
    entry->press_x_root = event->x_root;
    entry->press_y_root = event->y_root;
    entry->press_time = event->time;
    entry->press_dragged = false;
  }
  return FALSE;  // the page gets the press too
}

// Whether WebKit composites the page's layers with GL. It does where there is
// a GPU (a render node, /dev/dri/renderD*). Without one its GL is Mesa's
// software rasterizer, and compositing there costs the window about 60 MB and
// CPU time that our still screens do not need: WebKit then paints the page
// straight into the window. A user who sets WEBKIT_FORCE_COMPOSITING_MODE
// keeps compositing on anyway; like WebKit, "0" counts as not set.
bool composite_with_gl() {
  const char* forced = g_getenv("WEBKIT_FORCE_COMPOSITING_MODE");
  if (forced != nullptr && std::string_view(forced) != "0") return true;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark_startup("page-committed");
  if (event == WEBKIT_LOAD_FINISHED) mark_startup("page-loaded");
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  if (entry->reloads_left > 0) {
    --entry->reloads_left;
    g_warning("the page of window %s ended (%s); reloading", entry->label.c_str(), why);
    webkit_web_view_reload(view);
  } else {
    g_warning("the page of window %s ended (%s) again; not reloading", entry->label.c_str(), why);
  }
  return FALSE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WindowEntry* entry = impl->find_window(kTranscriptWindowLabel);
  if (entry == nullptr && !impl->windows.empty()) entry = impl->windows.begin()->second.get();
  return entry ? entry->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velmora Voice");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

void create_web_context(GtkShell::Impl& impl) {
  velmora_ui_register_resource();
  // Page storage (the interface's workspace state, the backend session) lives
  // in the user's data folder under the product's own name.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/velmora-voice";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/velmora-voice";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // One window of one app: WebKit's default limit follows the machine's
  // memory, which on a large machine lets caches grow for nothing.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  impl.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                     "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One single-page app: no page cache or back-forward history to keep.
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (impl.options.automation) {
    webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
    g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
}

Status create_web_view(GtkShell::Impl& impl, WindowEntry& entry, std::string_view page) {
  entry.content = webkit_user_content_manager_new();
  entry.bridge_key = new_bridge_key();
  std::string script_text = bridge_script(entry.label, entry.bridge_key);
  std::string allowed_pages = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allowed_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(entry.content, script);
  webkit_user_script_unref(script);
  std::string handler(kMessageHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, handler.c_str(),
                                                                              nullptr)) {
    g_clear_object(&entry.content);
    return std::unexpected("the bridge's message handler could not be registered");
  }
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(entry.content, signal.c_str(), G_CALLBACK(on_script_message), &entry);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Only for the end-to-end tests (--automation): the page captures from
  // WebKit's mock microphone, since the test machines have no sound card. A
  // normal start keeps the real devices.
  if (impl.options.automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One page that never navigates away: nothing to keep for going back.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (!composite_with_gl())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // WebDriver only drives web views made for automation.
  entry.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager", entry.content, "settings",
      settings, "is-controlled-by-automation", impl.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  g_signal_connect(entry.view, "permission-request", G_CALLBACK(on_permission_request), &entry);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "button-press-event", G_CALLBACK(on_button_press), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(entry.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &entry);

  webkit_web_view_load_uri(entry.view, app_page_uri(page).c_str());
  return {};
}

void start_window_drag(WindowEntry& entry) {
  if (!entry.has_press || entry.press_dragged) return;
  GdkWindow* surface = gtk_widget_get_window(entry.window);
  if (surface == nullptr) return;
  // Only while the button that pressed on the drag region is still down.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  guint button_mask =
      entry.press_button >= 1 && entry.press_button <= 5 ? GDK_BUTTON1_MASK << (entry.press_button - 1) : 0;
  if ((mask & button_mask) == 0) return;
  entry.press_dragged = true;
  gtk_window_begin_move_drag(GTK_WINDOW(entry.window), static_cast<gint>(entry.press_button),
                             static_cast<gint>(entry.press_x_root), static_cast<gint>(entry.press_y_root),
                             entry.press_time);
}

}  // namespace velmora::shell::gtk
