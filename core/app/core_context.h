#pragma once
// What command bodies may use, handed to them explicitly by the dispatcher.

#include "core/desktop/voice_shortcut.h"
#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "core/speech/speech_bridge.h"
#include "shell/shell.h"

namespace velmora {

struct CoreContext {
  ProjectPaths paths;
  VoiceLog log;
  // The desktop shell, which also delivers events to the page (the headless
  // transports pass a HeadlessShell).
  shell::Shell& shell;
  // The registered voice shortcut, shared with start-up.
  VoiceShortcutRegistration& voice_shortcut;
  // The one speech stream, used by the three speech commands.
  SpeechBridge& speech;
};

}  // namespace velmora
