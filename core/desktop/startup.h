#pragma once
// Start-up of the desktop app, once the shell is ready: the menu-bar icon and
// its menu, the transcript window, the delayed force-show, the optional
// fixture run and the default voice shortcut. Also what a second launch of
// the program does to the running one.

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/desktop/voice_shortcut.h"
#include "core/log/voice_log.h"
#include "shell/shell.h"

namespace velmora {

// The environment variable that asks for the fixture run at start-up.
inline constexpr const char* kFixtureRunVariable = "RUN_TRANSCRIPT_FIXTURE_TEST";

// The argument of a second launch that toggles listening in the running app.
inline constexpr std::string_view kToggleListeningArg = "--toggle-listening";

struct SetupOptions {
  // How long after start-up the window is shown once more.
  std::chrono::milliseconds force_show_delay{800};
  // Starts the transcript fixture run on its own thread and returns; called
  // only when RUN_TRANSCRIPT_FIXTURE_TEST is exactly "1". May be empty.
  std::function<void()> start_fixture_run;
};

// Whether RUN_TRANSCRIPT_FIXTURE_TEST (nullptr when unset) asks for the
// fixture run: only the exact value "1" does.
[[nodiscard]] bool fixture_run_requested(const char* value);

// The setup step: runs once on the main loop before the first window is
// shown. Any failure is the application's start-up error, except that a
// default shortcut that cannot be registered (another program may hold
// Control + Space, often the input-method switch) is logged and shown as the
// error status, so the user can still open the app and choose another key.
// `shell`, `log` and `voice_shortcut` must outlive the shell's main loop.
[[nodiscard]] std::expected<void, std::string> run_setup(shell::Shell& shell, const VoiceLog& log,
                                                         VoiceShortcutRegistration& voice_shortcut,
                                                         SetupOptions options = {});

// The menu-bar menu: "toggle-listening" sends the voice-shortcut event without
// debounce, "show-transcript" shows the window, "quit" ends the app with exit
// code 0; other ids do nothing. Main loop.
void handle_menu_item(shell::Shell& shell, const VoiceLog& log, std::string_view item_id);

// A second launch of the program handed its working directory and arguments to
// this, the running one: log the launch and show the window, or, when the
// arguments hold "--toggle-listening", send the voice-shortcut event without
// debounce instead (for desktops that do not allow global shortcuts, where the
// user binds that command to a key). Main loop.
void on_secondary_launch(shell::Shell& shell, const VoiceLog& log, std::string_view cwd,
                         std::span<const std::string> args);

// The arguments as a bracketed list of quoted strings: ["velmora-voice", "--x"],
// with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quoted_list(std::span<const std::string> args);

}  // namespace velmora
