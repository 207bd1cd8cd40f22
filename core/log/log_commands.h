#pragma once
// The three logging commands the page uses to write into the voice log.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log/voice_log.h"

namespace velmora {

// Appends `text` unchanged.
void log_voice_event(const VoiceLog& log, std::string_view text);

// Appends "Transcript: {text}".
void log_transcript(const VoiceLog& log, std::string_view text);

// Appends "OAuth debug {event}: {details}" with the details as compact JSON
// whose object keys are sorted at every depth.
void oauth_debug_log(const VoiceLog& log, std::string_view event, const nlohmann::ordered_json& details);

// Compact JSON with the keys of every object in ascending byte order.
[[nodiscard]] std::string sorted_compact_json(const nlohmann::ordered_json& value);

}  // namespace velmora
