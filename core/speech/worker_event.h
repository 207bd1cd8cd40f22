#pragma once
// What the speech worker prints, and what the page receives for it.
//
// The worker prints one JSON object per stdout line (a `WorkerEvent`); the
// core forwards each as the payload of "speech-transcript" (a `SpeechEvent`):
// eventType, text, isFinal, stability, message, chunks, bytes, always all
// seven, in that order, null where absent. Stderr lines become error events.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct WorkerEvent {
  std::string type;  // the event kind; any value is forwarded
  std::optional<std::string> text;
  std::optional<bool> is_final;
  std::optional<float> stability;
  std::optional<std::string> message;
  std::optional<std::uint64_t> chunks;
  std::optional<std::uint64_t> bytes;

  friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

// Parses one stdout line: a JSON object with a string "type"; "text" and
// "message" strings, "isFinal" boolean, "stability" number, "chunks" and
// "bytes" unsigned integers, each optional (null counts as absent). Other keys
// are ignored. Fails with a short description such as "missing field `type`".
[[nodiscard]] std::expected<WorkerEvent, std::string> parse_worker_event(std::string_view line);

// The event for one stderr line: type "error" with the line as its message.
[[nodiscard]] WorkerEvent worker_stderr_event(std::string line);

// The "speech-transcript" payload. `stability` is written as the shortest
// decimal that reads back as the same single-precision value (0.9, not
// 0.8999999761581421).
[[nodiscard]] nlohmann::ordered_json speech_event_payload(const WorkerEvent& event);

}  // namespace velmora
