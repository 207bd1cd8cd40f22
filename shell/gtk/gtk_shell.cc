/*
 * Runs the GTK side of the shell: a GtkApplication that registers as a single instance, stays
 * alive with no window shown, and owns web view windows, menu bar indicators and global shortcuts.
 * These are kept in GtkShell::Impl maps keyed by label, id or key string. run comes first: it
 * stores the hooks and registers the app, and the startup signal then creates the web context that
 * create_window requires. Tasks reach the main loop through post, and emit_to and emit_all use it
 * to deliver events to the app's own pages. Quitting first tells every app page to save and waits
 * a bounded time before the loop ends.
 */
#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <keybinder.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/keys.h"
#include "shell/gtk/text.h"
#include "shell/gtk/tray_picture.h"

namespace velmora::shell::gtk {

// Any exception from the task, standard or not, is logged to stderr under the given name and
// swallowed. This keeps exceptions from unwinding through GLib and GTK callbacks, which are C
// code.
void run_guarded(const char* what, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

namespace {

using Json = nlohmann::ordered_json;

std::string window_not_found(std::string_view label) { return concat("window ", label, " was not found"); }
std::string tray_not_found(std::string_view id) { return concat("menu bar icon ", id, " was not found"); }

// ---- the main loop's one entry point ----

gboolean run_posted_task(gpointer data) {
  // data is the std::function that post allocated. G_SOURCE_REMOVE makes the idle source one-shot,
  // after which GLib calls delete_posted_task to free it.
  run_guarded("main loop task", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_posted_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- windows ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // A close handler, when set, fully replaces the default behaviour. Without one the window is
  // only hidden, so it can be shown again by its label.
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->on_close) {
    run_guarded("close handler", entry->on_close);
  } else {
    gtk_widget_hide(entry->window);
  }
  // Returning TRUE stops GTK's default handler. The entry keeps its raw window pointer, and
  // release_gtk_objects destroys the window later.
  return TRUE;  // the window is never destroyed by a close request
}

// ---- tray ----

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
  // The tray is looked up by id on every activation. A tray without a menu handler ignores the
  // click.
  auto* binding = static_cast<MenuBinding*>(data);
  auto it = binding->impl->trays.find(binding->tray_id);
  if (it == binding->impl->trays.end() || !it->second->on_menu) return;
  // Copy: the handler may replace the tray's menu handler.
  auto handler = it->second->on_menu;
  // The item id is copied as well, so the handler's argument stays valid whatever the handler
  // changes.
  std::string item = binding->item_id;
  run_guarded("menu handler", [&] { handler(item); });
}

// Closure destroy notify that frees the per-item MenuBinding once its activate handler is
// disconnected.
void delete_menu_binding(gpointer data, GClosure*) { delete static_cast<MenuBinding*>(data); }

// Creates, at most once per shell, a 0700 folder with a random suffix under the user runtime
// directory. If that directory cannot be made, the folder goes under the temporary directory
// instead. The path stays in picture_dir, and ~GtkShell removes it.
Status ensure_picture_dir(GtkShell::Impl& impl) {
  if (!impl.picture_dir.empty()) return {};
  std::string pattern = std::string(g_get_user_runtime_dir()) + "/velmora-icons-XXXXXX";
  if (g_mkdir_with_parents(g_get_user_runtime_dir(), 0700) != 0) {
    pattern = std::string(g_get_tmp_dir()) + "/velmora-icons-XXXXXX";
  }
  // g_mkdtemp_full rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy. The
  // filled-in name is read back from the buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (g_mkdtemp_full(buffer.data(), 0700) == nullptr) {
    return std::unexpected(concat("failed to create a folder for menu bar pictures: ", g_strerror(errno)));
  }
  impl.picture_dir = buffer.data();
  return {};
}

// Writes the picture (once per distinct picture) and gives the file's path.
// The indicator gets absolute file paths rather than an icon theme folder:
// libayatana-appindicator 0.5.90 reads past the theme's search path list
// when the icon theme changes while it has a theme folder set.
std::expected<std::string, std::string> picture_icon(GtkShell::Impl& impl, std::string_view tray_id,
                                                     const RgbaImage& picture) {
  if (auto dir = ensure_picture_dir(impl); !dir) return std::unexpected(dir.error());
  std::string name = picture_icon_name(tray_id, picture);
  auto file = impl.picture_dir / (name + ".png");
  // An error from exists counts as a missing file, so the picture is simply written again.
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) {
    // The picture is written under a .tmp name and renamed. This way the indicator never finds a
    // half-written PNG under the final name.
    auto temporary = impl.picture_dir / (name + ".png.tmp");
    if (auto written = write_png(picture, temporary); !written) return std::unexpected(written.error());
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) return std::unexpected(concat("failed to write ", file.string(), ": ", error.message()));
  }
  return file.string();
}

// ---- shortcuts ----

void on_key_pressed(const char*, void* data) {
  auto* binding = static_cast<ShortcutBinding*>(data);
  auto handler = binding->handler;  // the handler may unregister this binding
  // This callback only ever reports KeyState::pressed.
  run_guarded("shortcut handler", [&] { handler(KeyState::pressed); });
}

// ---- the application ----

// ---- ending ----

// The longest the app waits for its pages to save before it ends anyway.
constexpr guint kPageSaveWaitMs = 3000;
// Told to every page of the app when it is about to end; the page writes what
// it keeps for a moment (its workspace state) at once.
constexpr const char* kBeforeQuitScript = "window.dispatchEvent(new Event('velmora:before-quit')); true";

// A pending save wait is cancelled first so its timer cannot fire after the loop ends. impl.app is
// null once run has returned, and then there is nothing to quit.
void end_main_loop(GtkShell::Impl& impl) {
  if (impl.quit_timer != 0) {
    g_source_remove(impl.quit_timer);
    impl.quit_timer = 0;
  }
  if (impl.app) g_application_quit(G_APPLICATION(impl.app));
}

// Counts one page's answer to kBeforeQuitScript. The last answer, even a failed one, ends the
// loop; the returned value is only released.
void on_page_saved(GObject* view, GAsyncResult* result, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);  // a page that cannot answer has nothing more to save
  if (--impl->pages_saving == 0) end_main_loop(*impl);
}

// quit_timer is zeroed first because returning G_SOURCE_REMOVE already removes this source.
// Without that, end_main_loop would remove it a second time.
gboolean on_page_save_wait_over(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->quit_timer = 0;
  g_warning("the pages did not save within %u ms; ending anyway", kPageSaveWaitMs);
  end_main_loop(*impl);
  return G_SOURCE_REMOVE;
}

// Ends the app once its pages saved: a change made a moment ago would be lost
// if the loop ended under it. Called again while waiting, it does nothing.
void quit_after_pages_saved(GtkShell::Impl& impl) {
  // The flag makes a second Quit or signal a no-op, so pages_saving is counted once and only one
  // timer is started.
  if (impl.quitting) return;
  impl.quitting = true;
  for (auto& [label, entry] : impl.windows) {
    const char* uri = entry->view ? webkit_web_view_get_uri(entry->view) : nullptr;
    // Views with no page or with a page of another origin are neither told nor waited for.
    if (uri == nullptr || !is_app_origin(uri)) continue;
    impl.pages_saving += 1;
    webkit_web_view_evaluate_javascript(entry->view, kBeforeQuitScript, -1, nullptr, nullptr, nullptr, on_page_saved,
                                        &impl);
  }
  // Example: with two app windows pages_saving is 2, and the second reply brings it to 0 and ends
  // the loop; otherwise the timer ends it. With no app page at all the loop ends at once.
  if (impl.pages_saving == 0) {
    end_main_loop(impl);
    return;
  }
  impl.quit_timer = g_timeout_add(kPageSaveWaitMs, on_page_save_wait_over, &impl);
}

// SIGTERM, SIGINT (Ctrl+C) and SIGHUP end the app as "Quit" does.
gboolean on_quit_signal(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  run_guarded("quit signal", [&] {
    // An exit code already set by quit is kept; otherwise the app exits with 0.
    if (!impl->exit_code) impl->exit_code = 0;
    quit_after_pages_saved(*impl);
  });
  // The source stays, so a second signal reaches quit_after_pages_saved again, where it does
  // nothing.
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // GLib delivers these signals as main loop sources rather than in a signal handler, so
  // on_quit_signal may call into GTK and WebKit.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_quit_signal, impl);
  // The app lives in the menu bar: it keeps running with no window shown.
  g_application_hold(G_APPLICATION(impl->app));
  mark_startup("gtk-started");
  // The icon the launcher entry installs (tools/install-desktop-entry.sh),
  // named after the application id.
  gtk_window_set_default_icon_name(impl->options.application_id.c_str());
  keybinder_init();
  // register_shortcut refuses every shortcut while this is false.
  impl->keybinder_ready = keybinder_supported();
  // create_window refuses while web_context is null, so windows can only be made from this point
  // on.
  create_web_context(*impl);
  mark_startup("web-context");
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // The process's own launch runs the setup hook. A launch forwarded from another process hands
  // its working directory and arguments to secondary_launch instead.
  if (!g_application_command_line_get_is_remote(command_line)) {
    // Setup runs at most once per process.
    if (impl->setup_started) return 0;
    impl->setup_started = true;
    mark_startup("setup");
    // result starts as an error, so a setup that throws (caught by run_guarded) still counts as
    // failed. An absent setup hook counts as success.
    Status result = std::unexpected("the setup step is missing");
    run_guarded("setup", [&] { result = impl->hooks.setup ? impl->hooks.setup() : Status{}; });
    mark_startup("setup-done");
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      // This code replaces the status g_application_run returns.
      impl->exit_code = 1;
      g_application_quit(G_APPLICATION(impl->app));
      return 1;
    }
    return 0;
  }

  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The arguments are copied before the GLib vector is freed.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (impl->hooks.secondary_launch) {
    run_guarded("secondary launch", [&] { impl->hooks.secondary_launch(cwd ? cwd : "", std::move(args)); });
  }
  return 0;
}

GtkApplication* new_application(GtkShell::Impl& impl, GApplicationFlags extra_flags) {
  // HANDLES_COMMAND_LINE sends every launch, local or forwarded, through on_command_line.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | extra_flags);
  GtkApplication* app = gtk_application_new(impl.options.application_id.c_str(), flags);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &impl);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &impl);
  return app;
}

// Teardown goes in this order. Shortcut grabs go first, and their bindings are freed by clear.
// Indicators and menus follow, with the unref dropping the reference taken by g_object_ref_sink.
// Then the windows go, then the label copy under its mutex, and last the web context.
void release_gtk_objects(GtkShell::Impl& impl) {
  for (auto& [keystring, binding] : impl.shortcuts) keybinder_unbind_all(keystring.c_str());
  impl.shortcuts.clear();
  for (auto& [id, tray] : impl.trays) {
    g_object_unref(tray->indicator);
    gtk_widget_destroy(tray->menu);
    g_object_unref(tray->menu);
  }
  impl.trays.clear();
  for (auto& [label, entry] : impl.windows) {
    gtk_widget_destroy(entry->window);
    g_clear_object(&entry->content);
  }
  impl.windows.clear();
  {
    std::lock_guard lock(impl.labels_mutex);
    impl.labels.clear();
  }
  g_clear_object(&impl.web_context);
}

}  // namespace

// ---- Impl ----

void GtkShell::Impl::post(std::function<void()> task) {
  // The task is moved onto the heap because the idle source holds only a pointer. It runs on the
  // thread that iterates the default main context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, new std::function<void()>(std::move(task)), delete_posted_task);
}

WindowEntry* GtkShell::Impl::find_window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// A label of nullopt means every window.
void GtkShell::Impl::deliver(std::optional<std::string> label, const std::string& event,
                             const std::string& payload_text) {
  // The event and payload reach the page as the function's arguments e and p. Because they are
  // passed in a GVariant dictionary rather than spliced into the script text, payload_text needs
  // no escaping.
  std::string body = concat("window.", kPageDispatchFunction, "(e, p)");
  for (auto& [window_label, entry] : windows) {
    if (label && *label != window_label) continue;
    const char* uri = webkit_web_view_get_uri(entry->view);
    if (uri == nullptr || !is_app_origin(uri)) continue;  // events are for the app's own pages only
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "e", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&arguments, "p", g_variant_new_string(payload_text.c_str()));
    webkit_web_view_call_async_javascript_function(entry->view, body.c_str(), static_cast<gssize>(body.size()),
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }
}

// ---- GtkShell ----

void mark_startup(std::string_view phase) {
  // The environment is read only once. Each phase prints at most once, with the monotonic time in
  // microseconds, so repeated calls such as one per window mark only the first. The mutex lets
  // phases be marked from any thread.
  static const bool tracing = std::getenv("VELMORA_STARTUP_TRACE") != nullptr;
  if (!tracing) return;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> printed;
  std::lock_guard lock(mutex);
  if (!printed.emplace(phase).second) return;
  std::fprintf(stderr, "velmora-startup %lld %.*s\n", static_cast<long long>(g_get_monotonic_time()),
               static_cast<int>(phase.size()), phase.data());
}

GtkShell::GtkShell(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // WebKit paints the page on the CPU; where it composites layers (on a GPU,
  // see composite_with_gl) it still does so with GL. Our screens are small and
  // mostly still, and painting them on the GPU costs the web process about
  // 55 MB more at start where GL is software (Mesa's llvmpipe: virtual
  // machines, remote desktops). A user's own setting ("0" paints on the GPU)
  // wins. Set here, before the program starts any thread; the web processes
  // inherit it.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// Removes the folder and the PNG files the indicators pointed at. Any errors are ignored.
GtkShell::~GtkShell() {
  if (!impl_->picture_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->picture_dir, ignored);
  }
}

int GtkShell::run(int argc, char** argv, Hooks hooks) {
  Impl& impl = *impl_;
  impl.hooks = std::move(hooks);
  impl.main_thread = std::this_thread::get_id();
  g_set_application_name("Velmora Voice");

  // A running instance that is just ending can leave the bus while this one
  // asks it for its actions; asking again then finds the name free.
  mark_startup("registering");
  std::string cause;
  // At most two registrations are tried. Each failed one drops its application object and keeps
  // its error message for single_instance_failed.
  for (int attempt = 0; attempt < 2 && impl.app == nullptr; ++attempt) {
    impl.app = new_application(impl, G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(impl.app), nullptr, &error)) {
      cause = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_clear_object(&impl.app);
    }
  }
  mark_startup("registered");
  // After two failures the app runs as a non-unique instance, having first told the hook why.
  if (impl.app == nullptr) {
    if (impl.hooks.single_instance_failed) impl.hooks.single_instance_failed(cause);
    impl.app = new_application(impl, G_APPLICATION_NON_UNIQUE);
  }
  // g_application_run returns once the loop is quit. An exit code set by quit, a signal or a
  // failed setup then replaces its status.
  int status = g_application_run(G_APPLICATION(impl.app), argc, argv);
  release_gtk_objects(impl);
  g_clear_object(&impl.app);
  return impl.exit_code.value_or(status);
}

bool GtkShell::window_exists(std::string_view label) { return impl_->find_window(label) != nullptr; }

Status GtkShell::create_window(const WindowAttributes& attributes) {
  Impl& impl = *impl_;
  if (impl.web_context == nullptr) return std::unexpected("the window shell is not running");
  if (impl.find_window(attributes.label)) {
    return std::unexpected(concat("a window labelled ", attributes.label, " already exists"));
  }
  auto entry = std::make_unique<WindowEntry>();
  entry->impl = &impl;
  entry->label = attributes.label;
  // create_web_view fills entry->view. If it fails, its error is returned and the entry is
  // discarded.
  if (auto view = create_web_view(impl, *entry, attributes.url); !view) return view;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  entry->window = GTK_WIDGET(window);
  gtk_window_set_title(window, attributes.title.c_str());
  // A zero width or height leaves GTK's default size. Either minimum alone still sets the hint,
  // with the other at 0.
  if (attributes.width > 0 && attributes.height > 0) {
    gtk_window_set_default_size(window, attributes.width, attributes.height);
  }
  if (attributes.min_width > 0 || attributes.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = attributes.min_width;
    hints.min_height = attributes.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_move(window, attributes.x, attributes.y);
  // The window buttons' position (buttons_x, buttons_y) is left to the window
  // manager here.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  gtk_widget_show(GTK_WIDGET(entry->view));
  // entry.get() stays valid after the move into windows, because the map then owns the same heap
  // object.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());

  {
    // labels mirrors the keys of windows under a mutex. emit_to reads it there without touching
    // the windows map.
    std::lock_guard lock(impl.labels_mutex);
    impl.labels.insert(attributes.label);
  }
  impl.windows.emplace(attributes.label, std::move(entry));
  mark_startup("window-created");
  return {};
}

Status GtkShell::show_window(std::string_view label) {
  WindowEntry* entry = impl_->find_window(label);
  if (!entry) return std::unexpected(window_not_found(label));
  gtk_widget_show(entry->window);
  mark_startup("window-shown");
  return {};
}

Status GtkShell::unminimize_window(std::string_view label) {
  WindowEntry* entry = impl_->find_window(label);
  if (!entry) return std::unexpected(window_not_found(label));
  gtk_window_deiconify(GTK_WINDOW(entry->window));
  return {};
}

Status GtkShell::focus_window(std::string_view label) {
  WindowEntry* entry = impl_->find_window(label);
  if (!entry) return std::unexpected(window_not_found(label));
  gtk_window_present_with_time(GTK_WINDOW(entry->window), gtk_get_current_event_time());
  return {};
}

Status GtkShell::hide_window(std::string_view label) {
  WindowEntry* entry = impl_->find_window(label);
  if (!entry) return std::unexpected(window_not_found(label));
  gtk_widget_hide(entry->window);
  return {};
}

void GtkShell::on_close_requested(std::string_view label, std::function<void()> handler) {
  // An unknown label is ignored silently, unlike the other window calls.
  if (WindowEntry* entry = impl_->find_window(label)) entry->on_close = std::move(handler);
}

Status GtkShell::create_tray(std::string_view id, const RgbaImage& picture, std::string_view tooltip,
                             const std::vector<MenuItem>& menu, std::function<void(std::string_view item_id)> on_menu) {
  Impl& impl = *impl_;
  if (impl.trays.contains(id)) return std::unexpected(concat("menu bar icon ", id, " already exists"));
  auto icon = picture_icon(impl, id, picture);
  if (!icon) return std::unexpected(icon.error());

  auto tray = std::make_unique<TrayEntry>();
  tray->id = std::string(id);
  tray->tooltip = std::string(tooltip);
  tray->on_menu = std::move(on_menu);
  tray->menu = gtk_menu_new();
  // Taking ownership of the floating menu keeps it alive after the indicator is handed it.
  // release_gtk_objects later unrefs it.
  g_object_ref_sink(tray->menu);
  for (const auto& item : menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    // Each item gets its own heap MenuBinding, freed by delete_menu_binding.
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_item_activate),
                          new MenuBinding{&impl, tray->id, item.id}, delete_menu_binding, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
  }
  // The icon is the absolute PNG path that picture_icon returned.
  tray->indicator = app_indicator_new(tray->id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(tray->indicator, tray->tooltip.c_str());
  app_indicator_set_icon_full(tray->indicator, icon->c_str(), tray->tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  impl.trays.emplace(tray->id, std::move(tray));
  mark_startup("tray-created");
  return {};
}

bool GtkShell::tray_exists(std::string_view id) { return impl_->trays.contains(id); }

Status GtkShell::set_tray_picture(std::string_view id, const RgbaImage& picture) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return std::unexpected(tray_not_found(id));
  auto icon = picture_icon(*impl_, id, picture);
  if (!icon) return std::unexpected(icon.error());
  app_indicator_set_icon_full(it->second->indicator, icon->c_str(), it->second->tooltip.c_str());
  return {};
}

Status GtkShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return std::unexpected(tray_not_found(id));
  it->second->tooltip = std::string(tooltip);
  app_indicator_set_title(it->second->indicator, it->second->tooltip.c_str());
  return {};
}

Status GtkShell::register_shortcut(const KeyCombination& keys, std::function<void(KeyState)> handler) {
  Impl& impl = *impl_;
  std::string keystring = keystring_for(keys);
  if (!impl.keybinder_ready) {
    return std::unexpected("global shortcuts need an X11 display; use `velmora-voice --toggle-listening` instead");
  }
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(keystring.c_str(), &key, &modifiers);
  // gtk_accelerator_parse leaves key at 0 when it does not recognise the string.
  if (key == 0) return std::unexpected(concat("unknown key combination ", keystring));
  if (impl.shortcuts.contains(keystring)) return std::unexpected(concat(keystring, " is already registered"));

  // The binding's raw pointer is keybinder's user data, so the binding must stay in shortcuts as
  // long as the grab exists. unregister_shortcut therefore unbinds before it erases.
  auto binding = std::make_unique<ShortcutBinding>(ShortcutBinding{&impl, keystring, std::move(handler)});
  if (!keybinder_bind_full(keystring.c_str(), on_key_pressed, binding.get(), nullptr)) {
    return std::unexpected(concat(keystring, " could not be grabbed; another application may be using it"));
  }
  impl.shortcuts.emplace(keystring, std::move(binding));
  return {};
}

Status GtkShell::unregister_shortcut(const KeyCombination& keys) {
  std::string keystring = keystring_for(keys);
  auto it = impl_->shortcuts.find(keystring);
  if (it == impl_->shortcuts.end()) return std::unexpected(concat(keystring, " is not registered"));
  keybinder_unbind_all(keystring.c_str());
  impl_->shortcuts.erase(it);
  return {};
}

// GTK has nothing to change here, so the call always succeeds.
Status GtkShell::set_regular_activation_policy() { return {}; }

Status GtkShell::open_url(std::string_view url) {
  std::string uri(url);
  GError* error = nullptr;
  // GLib's error message, if any, becomes the error string.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string cause = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(cause);
  }
  return {};
}

void GtkShell::quit(int exit_code) {
  // This code replaces g_application_run's status. The quit itself waits for the pages to save.
  impl_->exit_code = exit_code;
  quit_after_pages_saved(*impl_);
}

void GtkShell::run_on_main(std::function<void()> task) { impl_->post(std::move(task)); }

std::expected<void, std::string> GtkShell::emit_to(std::string_view window_label, std::string_view event,
                                                   const Json& payload) {
  {
    std::lock_guard lock(impl_->labels_mutex);
    if (!impl_->labels.contains(window_label)) return std::unexpected(window_not_found(window_label));
  }
  impl_->post(
      [impl = impl_.get(), label = std::string(window_label), event = std::string(event),
       text = payload.dump(-1, ' ', false, Json::error_handler_t::replace)] { impl->deliver(label, event, text); });
  return {};
}

// Unlike emit_to, this never fails. With no app page open, the posted task delivers to nobody.
std::expected<void, std::string> GtkShell::emit_all(std::string_view event, const Json& payload) {
  impl_->post([impl = impl_.get(), event = std::string(event),
               text = payload.dump(-1, ' ', false, Json::error_handler_t::replace)] {
    impl->deliver(std::nullopt, event, text);
  });
  return {};
}

}  // namespace velmora::shell::gtk
