#pragma once
// The desktop shell on Linux: GTK 3 windows with a WebKitGTK web view each,
// an Ayatana app indicator as the menu-bar icon, keybinder for global
// shortcuts (X11), GApplication for the single-instance rule, and the built
// interface served from velmora://app/ out of the executable.
//
// This header stays free of GTK types so that `main` can include it.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace velmora::shell::gtk {

struct Options {
  // The single-instance identity (a D-Bus name on the session bus).
  std::string application_id = "com.velmora.desktop";
  // Lets WebKitWebDriver drive the windows' pages (started with --automation).
  bool automation = false;
};

// The answer to one command call from the page: the result as JSON text, or
// the error string the page's promise rejects with.
struct CallAnswer {
  bool ok = false;
  std::string text;
};
// Called exactly once, from any thread.
using AnswerFn = std::function<void(CallAnswer)>;

struct Hooks {
  // Runs once on the main loop in the first instance, before anything is
  // shown. A failure prints its message on standard error and ends the
  // program with exit code 1.
  std::function<Status()> setup;
  // Runs in the first instance when the program is launched again, with the
  // second launch's working directory and arguments (program path first).
  // The second process then exits with code 0.
  std::function<void(std::string cwd, std::vector<std::string> args)> secondary_launch;
  // The running instance could not be asked; this process starts on its own.
  std::function<void(std::string_view cause)> single_instance_failed;
  // A command called by a page of the app, on the main loop.
  std::function<void(std::string_view command, const nlohmann::ordered_json& args, AnswerFn answer)> call;
};

// With VELMORA_STARTUP_TRACE set, prints "velmora-startup <CLOCK_MONOTONIC
// microseconds> <phase>" on standard error, for the start-up benchmark
// (bench/desktop). Each phase is printed once. Any thread.
void mark_startup(std::string_view phase);

class GtkShell final : public Shell {
 public:
  explicit GtkShell(Options options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Registers the single instance and runs the main loop until `quit`; in a
  // second launch, hands over to the running instance instead. Returns the
  // process exit code. Main thread only.
  int run(int argc, char** argv, Hooks hooks);

  bool window_exists(std::string_view label) override;
  Status create_window(const WindowAttributes& attributes) override;
  Status show_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  void on_close_requested(std::string_view label, std::function<void()> handler) override;

  Status create_tray(std::string_view id, const RgbaImage& picture, std::string_view tooltip,
                     const std::vector<MenuItem>& menu, std::function<void(std::string_view item_id)> on_menu) override;
  bool tray_exists(std::string_view id) override;
  Status set_tray_picture(std::string_view id, const RgbaImage& picture) override;
  Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;

  // keybinder grabs presses only, so handlers see KeyState::pressed alone.
  Status register_shortcut(const KeyCombination& keys, std::function<void(KeyState)> handler) override;
  Status unregister_shortcut(const KeyCombination& keys) override;

  Status set_regular_activation_policy() override;
  Status open_url(std::string_view url) override;
  void quit(int exit_code) override;
  void run_on_main(std::function<void()> task) override;

  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::shell::gtk
