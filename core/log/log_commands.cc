/*
 * Turns the page's logging commands into voice log lines: text as given, "Transcript: " plus text,
 * or "OAuth debug {event}: " plus details as compact, key-sorted JSON.
 */
#include "core/log/log_commands.h"

namespace velmora {

void log_voice_event(const VoiceLog& log, std::string_view text) { log.append(text); }

void log_transcript(const VoiceLog& log, std::string_view text) {
  log.append(std::string("Transcript: ").append(text));
}

void oauth_debug_log(const VoiceLog& log, std::string_view event, const nlohmann::ordered_json& details) {
  log.append(std::string("OAuth debug ").append(event).append(": ").append(sorted_compact_json(details)));
}

std::string sorted_compact_json(const nlohmann::ordered_json& value) {
  // nlohmann::json keeps objects in a std::map, which orders keys by bytes.
  nlohmann::json sorted = value;
  // An indent of -1 gives compact output, false keeps non-ASCII such as "é" unescaped, and
  // `replace` substitutes invalid UTF-8 instead of throwing.
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora
