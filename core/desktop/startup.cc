/*
 * Runs the desktop app's start-up sequence and routes menu choices and second launches. run_setup
 * creates the tray with the idle picture and a menu whose callback forwards item ids to
 * handle_menu_item, then sets up the transcript window, the delayed force-show, the optional
 * fixture run and the default shortcut. Failures up to and including window creation abort with an
 * error message, while a failed activation policy or shortcut registration is only logged.
 * on_secondary_launch logs the launch, with the arguments rendered by quoted_list, and then either
 * toggles listening or shows the window.
 */
#include "core/desktop/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/desktop/menu_bar.h"
#include "core/desktop/transcript_window.h"
#include "core/runtime/events.h"

namespace velmora {

namespace {

// These ids are shared by menu_bar_menu and handle_menu_item; changing one without the other
// leaves a menu item that does nothing.
constexpr std::string_view kToggleListeningItem = "toggle-listening";
constexpr std::string_view kShowTranscriptItem = "show-transcript";
constexpr std::string_view kQuitItem = "quit";

std::vector<shell::MenuItem> menu_bar_menu() {
  return {
      {std::string(kToggleListeningItem), "Start/Stop Listening"},
      {std::string(kShowTranscriptItem), "Show Transcript"},
      {std::string(kQuitItem), "Quit"},
  };
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        // The cast matters: plain char may be signed, and without it a byte of 0x80 or above would
        // compare as negative and be escaped, whereas with it UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out.append(escaped);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// An unset variable arrives as nullptr and yields false; "true", "01" and " 1" are also false.
bool fixture_run_requested(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

std::expected<void, std::string> run_setup(shell::Shell& shell, const VoiceLog& log,
                                           VoiceShortcutRegistration& voice_shortcut, SetupOptions options) {
  log.append("Velmora Voice started");

  // The callback takes shell by reference and log by copy, and it runs from the menu after
  // run_setup has returned, so the shell must still exist by then.
  auto on_menu = [&shell, log](std::string_view item_id) { handle_menu_item(shell, log, item_id); };
  if (auto created = shell.create_tray(kMenuBarIconId, menu_bar_picture(MenuBarStatus::idle),
                                       menu_bar_tooltip(MenuBarStatus::idle), menu_bar_menu(), std::move(on_menu));
      !created) {
    return std::unexpected("failed to create menu bar icon: " + created.error());
  }
  // A failure here returns update_menu_bar_icon's own message unchanged, for example "failed to
  // update menu bar tooltip: …", rather than the creation prefix.
  if (auto updated = update_menu_bar_icon(shell, MenuBarStatus::idle); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  log.append("Menu bar icon created");

  // Lets the window go full screen on macOS; a no-op elsewhere. Not worth
  // refusing to start over, but not reported as done either.
  if (auto policy = shell.set_regular_activation_policy(); policy) {
    log.append("App uses regular activation policy for fullscreen windows");
  } else {
    log.append("failed to set regular activation policy: " + policy.error());
  }

  // An existing window is reused as it is, with its attributes left alone; both branches show it
  // and install the close handler.
  if (shell.window_exists(kTranscriptWindowLabel)) {
    show_transcript_window(shell);
    hide_transcript_window_on_close(shell, log);
    log.append("Transcript window already exists; focused");
  } else {
    if (auto created = shell.create_window(transcript_window_attributes()); !created) {
      return std::unexpected("failed to create transcript window: " + created.error());
    }
    show_transcript_window(shell);
    hide_transcript_window_on_close(shell, log);
    log.append("Transcript window created");
  }

  // The force-show starts only once the window exists; its work reaches the window through a
  // main-loop task, not directly.
  start_delayed_force_show(shell, log, options.force_show_delay);

  // The variable is read first; an empty start_fixture_run is skipped, even when the run was
  // requested.
  if (fixture_run_requested(std::getenv(kFixtureRunVariable)) && options.start_fixture_run) {
    options.start_fixture_run();
  }

  // Control + Space is often taken (it switches input methods for many
  // Japanese users). Refusing to start would leave them with no way to pick
  // another key, so start anyway with the error status; the page registers
  // the user's chosen shortcut when it loads and reports failures itself.
  if (auto registered = register_voice_shortcut(shell, log, voice_shortcut, kDefaultVoiceShortcut); !registered) {
    // The failure is logged and set-up still succeeds; even a failure to show the error status is
    // only logged.
    log.append(registered.error());
    if (auto updated = update_menu_bar_icon(shell, MenuBarStatus::error); !updated) log.append(updated.error());
  }
  return {};
}

// Any id other than the three is ignored.
void handle_menu_item(shell::Shell& shell, const VoiceLog& log, std::string_view item_id) {
  if (item_id == kToggleListeningItem) {
    send_voice_shortcut_event(shell, log);
  } else if (item_id == kShowTranscriptItem) {
    show_transcript_window(shell);
  } else if (item_id == kQuitItem) {
    shell.quit(0);
  }
}

void on_secondary_launch(shell::Shell& shell, const VoiceLog& log, std::string_view cwd,
                         std::span<const std::string> args) {
  log.append("Secondary app launch ignored; focusing existing window. cwd=" + std::string(cwd) +
             " args=" + quoted_list(args));
  // A toggle behaves like the menu item: the page decides, the window stays
  // where it is.
  if (std::ranges::find(args, kToggleListeningArg) != args.end()) {
    send_voice_shortcut_event(shell, log);
  } else {
    show_transcript_window(shell);
  }
}

// {"a", "b"} becomes ["a", "b"], and an empty span becomes [].
std::string quoted_list(std::span<const std::string> args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.append(", ");
    append_quoted(out, args[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace velmora
