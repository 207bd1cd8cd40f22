#pragma once
// What command bodies may use, handed to them explicitly by the dispatcher.

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "core/runtime/events.h"

namespace velmora {

struct CoreContext {
  ProjectPaths paths;
  VoiceLog log;
  EventSink& events;
};

}  // namespace velmora
