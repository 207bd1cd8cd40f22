#pragma once
// Internal state of GtkShell, shared by its source files. Everything here is
// touched on the main loop only, except `labels` (under its mutex) and `post`.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Known only to the bridge script of the app's top frame (see bridge.h).
  std::string bridge_key;
  std::function<void()> on_close;
  // The last mouse press on the page, used to start a window drag.
  bool has_press = false;
  guint press_button = 0;
  gdouble press_x_root = 0, press_y_root = 0;
  guint32 press_time = 0;
  bool press_dragged = false;  // one drag per press, however often the page asks
  // Reloads after the page's process ended, so a crash loop stops.
  int reloads_left = 3;
};

struct MenuBinding {
  GtkShell::Impl* impl = nullptr;
  std::string tray_id;
  std::string item_id;
};

struct TrayEntry {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string tooltip;
  std::function<void(std::string_view)> on_menu;
};

struct ShortcutBinding {
  GtkShell::Impl* impl = nullptr;
  std::string keystring;
  std::function<void(KeyState)> handler;
};

struct GtkShell::Impl {
  Options options;
  Hooks hooks;
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::thread::id main_thread;
  bool setup_started = false;
  std::optional<int> exit_code;
  bool keybinder_ready = false;

  // Ending the app: the pages are asked to save what they hold, and the loop
  // ends once each answered or the wait ran out.
  bool quitting = false;
  int pages_saving = 0;
  guint quit_timer = 0;

  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<TrayEntry>, std::less<>> trays;
  std::map<std::string, std::unique_ptr<ShortcutBinding>, std::less<>> shortcuts;
  std::filesystem::path picture_dir;

  // Window labels, readable from any thread for event emission.
  std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;

  // The one way into the main loop from any thread: runs `task` there later,
  // in the order posted.
  void post(std::function<void()> task);
  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  [[nodiscard]] WindowEntry* find_window(std::string_view label);
  // Delivers an event to one window (`label`) or to all (nullopt). Main loop.
  void deliver(std::optional<std::string> label, const std::string& event, const std::string& payload_text);
};

// Runs a callback from GTK, WebKit or another thread; nothing may escape it.
void run_guarded(const char* what, const std::function<void()>& task);

// web_view.cc: the web context (URI scheme, security, automation) and the
// web view of one window (bridge, permissions, navigation).
void create_web_context(GtkShell::Impl& impl);
[[nodiscard]] Status create_web_view(GtkShell::Impl& impl, WindowEntry& entry, std::string_view page);
void start_window_drag(WindowEntry& entry);

}  // namespace velmora::shell::gtk
