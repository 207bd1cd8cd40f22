#include "core/speech/speech_bridge.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/env/environment.h"
#include "core/speech/base64.h"

namespace velmora {

namespace {

constexpr std::string_view kPoisoned = "speech bridge lock was poisoned";

}  // namespace

std::filesystem::path speech_worker_script(const ProjectPaths& paths) {
  return paths.project_dir / "scripts" / "speech-streaming-worker.mjs";
}

ProcessSpec speech_worker_process(const ProjectPaths& paths, const std::string& program) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = {speech_worker_script(paths).string()};
  spec.working_dir = paths.project_dir;
  spec.stdin_mode = Stdio::kPipe;
  spec.stdout_mode = Stdio::kPipe;
  spec.stderr_mode = Stdio::kPipe;
  return spec;
}

std::string speech_audio_line(std::string_view base64_data) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["data"] = base64_data;
  line["type"] = "audio";
  return line.dump() + "\n";
}

SpeechBridge::SpeechBridge(std::string program) : program_(std::move(program)) {}

SpeechBridge::~SpeechBridge() {
  std::vector<std::unique_ptr<WorkerReaders>> readers;
  {
    std::lock_guard lock(mutex_);
    record_.stdin_pipe.reset();
    if (record_.worker) (void)record_.worker->kill_and_reap();
    record_.worker.reset();
    readers = std::move(record_.readers);
  }
  for (auto& r : readers) r->release();
  readers.clear();  // joins
}

// Runs `body` on the record under the mutex. An exception that escapes marks
// the bridge poisoned and goes on to the caller.
template <typename Body>
auto SpeechBridge::locked(Body&& body) {
  using Result = std::invoke_result_t<Body, Record&>;
  std::lock_guard lock(mutex_);
  if (poisoned_) return Result(std::unexpect, kPoisoned);
  try {
    return body(record_);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

template <typename Body>
auto SpeechBridge::locked(Body&& body) const {
  using Result = std::invoke_result_t<Body, const Record&>;
  std::lock_guard lock(mutex_);
  if (poisoned_) return Result(std::unexpect, kPoisoned);
  return body(record_);
}

std::expected<void, std::string> SpeechBridge::start(const ProjectPaths& paths, const VoiceLog& log,
                                                     EventSink& events) {
  load_project_environment(paths);
  if (auto stopped = stop(); !stopped) return stopped;

  log.append("Starting speech worker: " + speech_worker_script(paths).string());
  auto worker = ChildProcess::spawn(speech_worker_process(paths, program_));
  if (!worker) return std::unexpected("failed to start speech worker: " + worker.error());
  UniqueFd out = worker->take_stdout();
  if (!out) return std::unexpected(std::string("failed to capture speech worker stdout"));
  UniqueFd err = worker->take_stderr();
  if (!err) return std::unexpected(std::string("failed to capture speech worker stderr"));
  UniqueFd in = worker->take_stdin();
  if (!in) return std::unexpected(std::string("failed to open speech worker stdin"));

  auto stored = locked([&](Record& r) -> std::expected<void, std::string> {
    r.stdin_pipe = std::move(in);
    r.worker.emplace(std::move(*worker));
    r.chunks = 0;
    r.bytes = 0;
    return {};
  });
  if (!stored) return stored;
  log.append("Speech worker process started");

  auto readers = std::make_unique<WorkerReaders>(std::move(out), std::move(err), log, events, kLiveWorkerLogText);
  // The readers are kept even if the bridge was poisoned meanwhile: dropping
  // them here would wait for the worker to end.
  std::lock_guard lock(mutex_);
  record_.readers.push_back(std::move(readers));
  return {};
}

std::expected<void, std::string> SpeechBridge::send_chunk(std::string_view data, const VoiceLog& log) {
  auto decoded = decode_base64(data);
  if (!decoded) return std::unexpected("failed to decode speech audio chunk: " + decoded.error());
  const std::uint64_t size = decoded->size();

  return locked([&](Record& r) -> std::expected<void, std::string> {
    if (!r.stdin_pipe) return std::unexpected(std::string("speech stream is not running"));
    if (auto written = write_all(r.stdin_pipe.get(), speech_audio_line(data)); !written) {
      r.stdin_pipe.reset();
      return std::unexpected("failed to send speech audio: " + written.error());
    }
    r.chunks += 1;
    r.bytes = size > std::numeric_limits<std::uint64_t>::max() - r.bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                         : r.bytes + size;
    if (r.chunks == 1 || r.chunks % 50 == 0) log.append("Speech audio chunks sent: " + std::to_string(r.chunks));
    return {};
  });
}

std::expected<void, std::string> SpeechBridge::stop() {
  return locked([&](Record& r) -> std::expected<void, std::string> {
    if (r.stdin_pipe) {
      // The worker is killed right after, so a worker that stopped reading
      // must not hold the caller on a full pipe.
      const int fd = r.stdin_pipe.get();
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      (void)write_all(fd, kSpeechStopLine);
      r.stdin_pipe.reset();
    }
    if (r.worker) {
      (void)r.worker->kill_and_reap();
      r.worker.reset();  // closes the pipe ends it still holds
    }
    r.chunks = 0;
    r.bytes = 0;
    for (auto& readers : r.readers) readers->release();
    // Joining a reader that has ended is immediate; the others end on their
    // own once their pipes are drained and are joined at a later stop.
    std::erase_if(r.readers, [](const std::unique_ptr<WorkerReaders>& readers) { return readers->finished(); });
    return {};
  });
}

std::expected<SpeechBridge::Snapshot, std::string> SpeechBridge::snapshot() const {
  return locked([&](const Record& r) -> std::expected<Snapshot, std::string> {
    Snapshot s;
    s.streaming = r.stdin_pipe.valid();
    if (r.worker) s.worker_pid = r.worker->pid();
    s.chunks = r.chunks;
    s.bytes = r.bytes;
    return s;
  });
}

}  // namespace velmora
