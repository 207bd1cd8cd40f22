#pragma once
// Events the core pushes to the interface, named in one place, and the sink
// that delivers them (the window shell, or a headless transport).

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

namespace events {
inline constexpr std::string_view kSpeechTranscript = "speech-transcript";
inline constexpr std::string_view kVoiceShortcut = "voice-shortcut";
inline constexpr std::string_view kOAuthCallback = "velmora:oauth-callback";
}  // namespace events

// The label of the application's one window.
inline constexpr std::string_view kTranscriptWindowLabel = "transcript";

// Delivers events to the page. May be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To the window with this label only.
  [[nodiscard]] virtual std::expected<void, std::string> emit_to(std::string_view window_label,
                                                                 std::string_view event,
                                                                 const nlohmann::ordered_json& payload) = 0;
  // To every listener.
  [[nodiscard]] virtual std::expected<void, std::string> emit_all(std::string_view event,
                                                                  const nlohmann::ordered_json& payload) = 0;
};

}  // namespace velmora
