/*
 * Builds the transcript window's attributes and manages whether it can be seen. Showing it also
 * restores and focuses it. A close request becomes a hide. A detached thread shows the window once
 * more after a delay by going back to the main loop through run_on_main. The results of the show,
 * restore, focus and hide calls are discarded, so those calls never report failure.
 */
#include "core/desktop/transcript_window.h"

#include <thread>

#include "core/runtime/events.h"
#include "core/runtime/thread.h"

namespace velmora {

shell::WindowAttributes transcript_window_attributes() {
  shell::WindowAttributes attributes;
  attributes.label = std::string(kTranscriptWindowLabel);
  attributes.title = "";
  attributes.url = "index.html";
  attributes.width = 1180;
  attributes.height = 760;
  attributes.min_width = 820;
  attributes.min_height = 520;
  attributes.x = 120;
  attributes.y = 120;
  attributes.buttons_x = 20;
  attributes.buttons_y = 25;
  return attributes;
}

void show_transcript_window(shell::Shell& shell) {
  if (!shell.window_exists(kTranscriptWindowLabel)) return;
  // Each step is best effort: a window that cannot be focused is still worth
  // showing.
  (void)shell.show_window(kTranscriptWindowLabel);
  (void)shell.unminimize_window(kTranscriptWindowLabel);
  (void)shell.focus_window(kTranscriptWindowLabel);
}

void hide_transcript_window_on_close(shell::Shell& shell, const VoiceLog& log) {
  // The log is captured by value, so the handler keeps its own copy after the caller returns. The
  // shell is captured by reference and must outlive the handler.
  shell.on_close_requested(kTranscriptWindowLabel, [&shell, log] {
    // The app lives on in the menu bar; "Show Transcript" brings the window back.
    (void)shell.hide_window(kTranscriptWindowLabel);
    log.append("Transcript window close requested; hiding instead");
  });
}

void start_delayed_force_show(shell::Shell& shell, const VoiceLog& log, std::chrono::milliseconds delay) {
  // Only the shell is shared with the thread. The log and the delay are copies, so the caller
  // returns at once.
  spawn_detached([&shell, log, delay] {
    std::this_thread::sleep_for(delay);
    shell.run_on_main([&shell, log] {
      // The existence check is repeated here, after the sleep, because the window may have gone
      // meanwhile. It also picks which of the two log lines is written.
      if (shell.window_exists(kTranscriptWindowLabel)) {
        show_transcript_window(shell);
        log.append("Transcript window force-shown after app startup");
      } else {
        log.append("Transcript window missing during delayed force-show");
      }
    });
  });
}

}  // namespace velmora
