/*
 * Runs the transcript fixture. It reads the WAV file whole, takes its data chunk and starts a
 * speech worker. Its stdout and stderr go to WorkerReaders, and its stdin receives the audio as
 * Base64 lines in 3,200-byte slices and then the stop line. A waiter thread then owns the child
 * and logs its exit. FixtureWorker joins the waiter before the readers. start_fixture_run repeats
 * all of this on a detached thread after a delay.
 */
#include "core/speech/fixture_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "core/env/environment.h"
#include "core/process/child_process.h"
#include "core/runtime/thread.h"
#include "core/speech/base64.h"
#include "core/speech/speech_bridge.h"

namespace velmora {

namespace {

// 16,000 samples per second × 2 bytes = 32,000 bytes per second, so 3,200 bytes last 100 ms.
constexpr std::size_t kSliceBytes = 3200;  // 100 ms of 16 kHz 16-bit mono
constexpr std::chrono::milliseconds kStartDelay{1500};

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The error text is the OS message with its number, e.g. "No such file or directory (os error
  // 2)".
  if (!fd) return std::unexpected(os_error_text(errno));
  return read_to_end(fd.get());
}

void sleep_for(std::chrono::milliseconds pause) {
  // Zero pauses skip the sleep, so tests pass FixturePacing{{}, {}} to run without delay.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

}  // namespace

std::filesystem::path transcript_fixture_path(const ProjectPaths& paths) {
  return paths.project_dir / "test" / "fixtures" / "sample-ja-16k-mono.wav";
}

bool transcript_fixture_enabled() {
  const char* value = std::getenv("RUN_TRANSCRIPT_FIXTURE_TEST");
  return value != nullptr && std::string_view(value) == "1";
}

FixtureWorker::FixtureWorker(std::unique_ptr<WorkerReaders> readers, std::thread waiter)
    : readers_(std::move(readers)), waiter_(std::move(waiter)) {}

FixtureWorker::~FixtureWorker() { join(); }

void FixtureWorker::join() {
  // The waiter goes first, so the worker has exited before the readers are joined. Both checks
  // make a repeat join, and the join of a moved-from object, a no-op.
  if (waiter_.joinable()) waiter_.join();
  if (readers_) readers_->join();
}

std::expected<FixtureWorker, std::string> run_transcript_fixture(const ProjectPaths& paths, const VoiceLog& log,
                                                                 EventSink& events, FixturePacing pacing,
                                                                 const std::string& program) {
  load_project_environment(paths);
  const std::filesystem::path fixture = transcript_fixture_path(paths);
  auto file = read_whole_file(fixture);
  if (!file) return std::unexpected("failed to read fixture " + fixture.string() + ": " + file.error());
  auto audio = find_wav_data_chunk(*file);
  if (!audio)
    return std::unexpected("fixture does not look like a PCM WAV file with a data chunk: " + fixture.string());
  log.append("Transcript fixture test started: " + fixture.string() + " (" + std::to_string(audio->size()) +
             " audio bytes)");

  auto worker = ChildProcess::spawn(speech_worker_process(paths, program));
  if (!worker) return std::unexpected("failed to start fixture speech worker: " + worker.error());
  UniqueFd out = worker->take_stdout();
  if (!out) return std::unexpected(std::string("failed to capture fixture speech worker stdout"));
  UniqueFd err = worker->take_stderr();
  if (!err) return std::unexpected(std::string("failed to capture fixture speech worker stderr"));
  UniqueFd in = worker->take_stdin();
  if (!in) return std::unexpected(std::string("failed to open fixture speech worker stdin"));

  // The readers start before any audio is written, so the worker's output is consumed while its
  // stdin is still being fed.
  auto readers = std::make_unique<WorkerReaders>(std::move(out), std::move(err), log, events, kFixtureWorkerLogText);
  // A run that fails from here on kills its worker, so that the readers see
  // its pipes close and no process is left behind.
  auto fail = [&](std::string message) -> std::expected<FixtureWorker, std::string> {
    // Closing stdin before kill_and_reap; the readers are destroyed when this function returns.
    in.reset();
    (void)worker->kill_and_reap();
    return std::unexpected(std::move(message));
  };
  sleep_for(pacing.before_audio);
  // substr clamps the last slice: 6,401 bytes go out as 3,200, 3,200 and 1. An empty data chunk
  // sends no audio lines.
  for (std::size_t at = 0; at < audio->size(); at += kSliceBytes) {
    auto line = speech_audio_line(encode_base64(audio->substr(at, kSliceBytes)));
    if (auto written = write_all(in.get(), line); !written) {
      return fail("failed to write fixture audio: " + written.error());
    }
    sleep_for(pacing.between_slices);
  }
  if (auto written = write_all(in.get(), kSpeechStopLine); !written) {
    return fail("failed to stop fixture speech worker: " + written.error());
  }

  // Unlike the live stream, the fixture worker is left to end by itself.
  auto child = std::make_shared<ChildProcess>(std::move(*worker));
  std::thread waiter = spawn_thread([child, log] {
    (void)child->wait();
    log.append("Transcript fixture test worker exited");
  });
  // Closing stdin after the stop line gives the worker end of input.
  in.reset();
  return FixtureWorker(std::move(readers), std::move(waiter));
}

void start_fixture_run(ProjectPaths paths, VoiceLog log, EventSink& events) {
  // `events` is captured by reference, which is why it must live until the application ends. The
  // thread is detached as soon as it is returned.
  spawn_thread([paths = std::move(paths), log, &events] {
    try {
      std::this_thread::sleep_for(kStartDelay);
      auto run = run_transcript_fixture(paths, log, events);
      if (!run) {
        log.append("Transcript fixture test failed: " + run.error());
        return;
      }
      // Blocks this thread until the worker has exited and its output has been forwarded.
      run->join();
    } catch (...) {
      // Nothing may leave a detached thread.
    }
  }).detach();
}

}  // namespace velmora
