/*
 * Implements the shell used when there is no desktop session. emit_to and emit_all pass events
 * straight to the wrapped EventSink and return its result unchanged. Window, menu-bar icon,
 * shortcut and URL calls fail through no_desktop, and the existence checks answer false. The
 * remaining calls succeed or return without doing anything. Only the sink reference is kept, so
 * the calls need no particular order.
 */
#include "core/desktop/headless_shell.h"

namespace velmora {

namespace {

// Builds the shared refusal text by putting `what` between a fixed prefix and suffix: "windows
// need" gives "no desktop session: windows need the window app".
shell::Status no_desktop(std::string_view what) {
  return std::unexpected("no desktop session: " + std::string(what) + " the window app");
}

}  // namespace

std::expected<void, std::string> HeadlessShell::emit_to(std::string_view window_label, std::string_view event,
                                                        const nlohmann::ordered_json& payload) {
  return events_.emit_to(window_label, event, payload);
}

std::expected<void, std::string> HeadlessShell::emit_all(std::string_view event,
                                                         const nlohmann::ordered_json& payload) {
  return events_.emit_all(event, payload);
}

// False for every label, which agrees with create_window always refusing.
bool HeadlessShell::window_exists(std::string_view) { return false; }
shell::Status HeadlessShell::create_window(const shell::WindowAttributes&) { return no_desktop("windows need"); }
shell::Status HeadlessShell::show_window(std::string_view) { return no_desktop("windows need"); }
shell::Status HeadlessShell::unminimize_window(std::string_view) { return no_desktop("windows need"); }
shell::Status HeadlessShell::focus_window(std::string_view) { return no_desktop("windows need"); }
shell::Status HeadlessShell::hide_window(std::string_view) { return no_desktop("windows need"); }
// The handler is dropped without being stored, so it is never called.
void HeadlessShell::on_close_requested(std::string_view, std::function<void()>) {}

shell::Status HeadlessShell::create_tray(std::string_view, const shell::RgbaImage&, std::string_view,
                                         const std::vector<shell::MenuItem>&, std::function<void(std::string_view)>) {
  return no_desktop("the menu bar icon needs");
}
bool HeadlessShell::tray_exists(std::string_view) { return false; }
shell::Status HeadlessShell::set_tray_picture(std::string_view, const shell::RgbaImage&) {
  return no_desktop("the menu bar icon needs");
}
shell::Status HeadlessShell::set_tray_tooltip(std::string_view, std::string_view) {
  return no_desktop("the menu bar icon needs");
}

shell::Status HeadlessShell::register_shortcut(const shell::KeyCombination&, std::function<void(shell::KeyState)>) {
  return no_desktop("global shortcuts need");
}
shell::Status HeadlessShell::unregister_shortcut(const shell::KeyCombination&) {
  return no_desktop("global shortcuts need");
}

// Succeeds with nothing to change, unlike the other desktop calls.
shell::Status HeadlessShell::set_regular_activation_policy() { return {}; }
shell::Status HeadlessShell::open_url(std::string_view) { return no_desktop("opening a URL needs"); }
void HeadlessShell::quit(int) {}
// Runs synchronously: the task has finished before this returns, and anything it throws reaches
// the caller.
void HeadlessShell::run_on_main(std::function<void()> task) { task(); }

}  // namespace velmora
