#pragma once
// The transcript fixture run: a self-test of the voice pipeline without a
// microphone. It plays "test/fixtures/sample-ja-16k-mono.wav" from the project
// directory through a worker of its own at real-time pace (3,200-byte slices,
// 100 ms of 16 kHz 16-bit mono audio, 100 ms apart); the worker's output
// reaches the page as ordinary "speech-transcript" events. It does not touch
// the SpeechBridge, so a live stream can run at the same time.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "core/runtime/events.h"
#include "core/speech/wav_chunks.h"
#include "core/speech/worker_output.h"

namespace velmora {

// The fixture file under the project directory.
[[nodiscard]] std::filesystem::path transcript_fixture_path(const ProjectPaths& paths);

// True when RUN_TRANSCRIPT_FIXTURE_TEST is exactly "1".
[[nodiscard]] bool transcript_fixture_enabled();

// How fast the fixture is played; tests play it without pauses.
struct FixturePacing {
  std::chrono::milliseconds before_audio{500};
  std::chrono::milliseconds between_slices{100};
};

// A fixture run whose audio has been sent: the worker's reader threads and
// the thread waiting for the worker to exit (it then logs "Transcript fixture
// test worker exited"). Destroying it waits for all three.
class FixtureWorker {
 public:
  FixtureWorker(std::unique_ptr<WorkerReaders> readers, std::thread waiter);
  ~FixtureWorker();
  FixtureWorker(FixtureWorker&&) = default;
  FixtureWorker& operator=(FixtureWorker&&) = delete;
  FixtureWorker(const FixtureWorker&) = delete;
  FixtureWorker& operator=(const FixtureWorker&) = delete;

  // Waits until the worker has exited and its output has been forwarded.
  void join();

 private:
  std::unique_ptr<WorkerReaders> readers_;
  std::thread waiter_;
};

// Runs the fixture now, on the calling thread: reads and checks the file,
// starts `program` (normally "node") with the worker script, sends the audio
// slices and the stop line, and returns once stdin is closed. Errors: "failed
// to read fixture {path}: {cause}", "fixture does not look like a PCM WAV file
// with a data chunk: {path}", "failed to start fixture speech worker: {cause}",
// "failed to write fixture audio: {cause}", "failed to stop fixture speech
// worker: {cause}". `events` must outlive the returned worker.
[[nodiscard]] std::expected<FixtureWorker, std::string> run_transcript_fixture(const ProjectPaths& paths,
                                                                               const VoiceLog& log, EventSink& events,
                                                                               FixturePacing pacing = {},
                                                                               const std::string& program = "node");

// Starts the fixture thread used at start-up: it waits 1.5 seconds, runs the
// fixture and logs "Transcript fixture test failed: {cause}" when that fails.
// The thread is detached; `events` must live until the application ends.
void start_fixture_run(ProjectPaths paths, VoiceLog log, EventSink& events);

}  // namespace velmora
