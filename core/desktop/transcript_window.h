#pragma once
// The window labelled "transcript", the application's one window: its
// attributes, showing it, and the close that only hides it.

#include <chrono>

#include "core/log/voice_log.h"
#include "shell/shell.h"

namespace velmora {

// Label "transcript", empty title, "index.html", 1180 by 760 (at least 820 by
// 520) at 120, 120, window buttons at 20, 25.
[[nodiscard]] shell::WindowAttributes transcript_window_attributes();

// Shows the transcript window, restores it if minimised and focuses it; each
// step's failure is ignored. Nothing when the window does not exist. Main loop.
void show_transcript_window(shell::Shell& shell);

// Makes a close request hide the window instead, logging "Transcript window
// close requested; hiding instead". Main loop.
void hide_transcript_window_on_close(shell::Shell& shell, const VoiceLog& log);

// After `delay`, on a thread of its own, shows the window once more through the
// main loop and logs "Transcript window force-shown after app startup", or
// "Transcript window missing during delayed force-show". No retry. The shell
// must outlive the thread (in the app it lives until the process ends).
void start_delayed_force_show(shell::Shell& shell, const VoiceLog& log, std::chrono::milliseconds delay);

}  // namespace velmora
