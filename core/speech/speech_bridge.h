#pragma once
// The bridge between the speech commands and the speech worker, a Node script
// in the project directory that turns 16 kHz mono 16-bit PCM into transcript
// events.
//
// The worker is `node {project}/scripts/speech-streaming-worker.mjs`, started
// in the project directory with the application's environment and three
// pipes. Its stdin takes one compact JSON object per line:
//   {"data":"<Base64 PCM>","type":"audio"}   one audio chunk, as the page sent it
//   {"type":"stop"}                          end of the stream
// Its stdout lines are worker events and its stderr lines error reports; both
// reach the page as "speech-transcript" events (see worker_output.h).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "core/process/child_process.h"
#include "core/runtime/events.h"
#include "core/speech/worker_output.h"

namespace velmora {

// The worker script under the project directory.
[[nodiscard]] std::filesystem::path speech_worker_script(const ProjectPaths& paths);

// How the worker is started: `program` (normally "node") with the script as
// its one argument, in the project directory, with stdin, stdout and stderr
// piped.
[[nodiscard]] ProcessSpec speech_worker_process(const ProjectPaths& paths, const std::string& program);

// One audio line for the worker's stdin, newline included.
[[nodiscard]] std::string speech_audio_line(std::string_view base64_data);
inline constexpr std::string_view kSpeechStopLine = "{\"type\":\"stop\"}\n";

// The one speech stream of the application: the running worker, its stdin and
// the counters of audio chunks and bytes sent since the last start or stop,
// all behind one mutex. The three speech commands call it from the event-loop
// thread; the reader threads of each stream never take the mutex.
//
// States: idle (no worker), streaming (worker and stdin), and after a failed
// write a worker without stdin, which refuses chunks until the next stop or
// start cleans it up. A worker that exits by itself is not noticed until a
// write fails or the stream is stopped.
//
// A stopped worker gets a grace: the recognition service answers for the
// audio since the last pause only after the stop line, and the worker ends by
// itself once it has printed those last results and "ended". Until it ends,
// or at most `stop_grace`, its output still becomes events; then it is killed
// if need be and reaped on a thread of its own, so stopping never holds up the
// caller. A start during a grace ends that worker at once.
class SpeechBridge {
 public:
  // How long a stopped worker may take to deliver its last results.
  static constexpr std::chrono::milliseconds kStopGrace{5000};

  // `program` runs the worker script; only tests pass anything but "node" and
  // another grace.
  explicit SpeechBridge(std::string program = "node", std::chrono::milliseconds stop_grace = kStopGrace);
  // Kills every worker that still runs, in its grace or not, reaps it and
  // waits for every reader thread.
  ~SpeechBridge();
  SpeechBridge(const SpeechBridge&) = delete;
  SpeechBridge& operator=(const SpeechBridge&) = delete;

  // `start_speech_stream`: loads the project environment, stops an earlier
  // worker, starts a new one and its two reader threads, which log to `log` and
  // emit to `events` (which must outlive this bridge). Errors: "failed to start
  // speech worker: {cause}", "speech bridge lock was poisoned", ...
  [[nodiscard]] std::expected<void, std::string> start(const ProjectPaths& paths, const VoiceLog& log,
                                                       EventSink& events);

  // `send_speech_audio_chunk`: decodes `data` as strict standard Base64 and
  // writes it as one audio line. Errors: "failed to decode speech audio chunk:
  // {cause}", "speech stream is not running", "failed to send speech audio:
  // {cause}" (stdin is then closed; the counters do not change).
  [[nodiscard]] std::expected<void, std::string> send_chunk(std::string_view data, const VoiceLog& log);

  // `stop_speech_stream`: writes the stop line, closes stdin, hands the worker
  // to its grace (above) and resets the counters; returns at once. With
  // nothing running it does nothing (a worker in its grace keeps it). Reader
  // threads deliver what the worker prints until it has ended and been
  // reaped, then what is left in their pipes, and end on their own.
  [[nodiscard]] std::expected<void, std::string> stop();

  // Waits until every stopped worker has ended by itself or at the end of its
  // grace, and has been reaped.
  void wait_for_stopped_workers();

  // What the bridge holds right now.
  struct Snapshot {
    bool streaming = false;           // stdin present
    std::optional<pid_t> worker_pid;  // worker present
    std::vector<pid_t> stopping;      // stopped workers still in their grace
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
  };
  [[nodiscard]] std::expected<Snapshot, std::string> snapshot() const;

 private:
  class StoppingWorker;
  struct Record {
    Record();
    ~Record();

    std::optional<ChildProcess> worker;
    UniqueFd stdin_pipe;
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
    // The reader threads of `worker`.
    std::unique_ptr<WorkerReaders> current_readers;
    // Stopped workers in their grace, with their readers.
    std::vector<std::unique_ptr<StoppingWorker>> stopping;
    // Released reader threads of stopped streams that have not ended yet;
    // those that have ended are joined at the next stop.
    std::vector<std::unique_ptr<WorkerReaders>> readers;
  };

  // Moves the readers of stopping workers whose grace is over to `readers`
  // and joins the reader threads that have ended.
  static void collect(Record& r);
  // Ends every stopped worker at once (killed and reaped).
  void end_stopping_workers();

  template <typename Body>
  auto locked(Body&& body) const;
  template <typename Body>
  auto locked(Body&& body);

  std::string program_;
  std::chrono::milliseconds stop_grace_;
  mutable std::mutex mutex_;
  // Set when an exception left a critical section: the record may be half
  // changed, so every later call is refused.
  mutable bool poisoned_ = false;
  Record record_;
};

}  // namespace velmora
