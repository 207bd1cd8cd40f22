#include "core/speech/speech_bridge.h"

#include <fcntl.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/env/environment.h"
#include "core/runtime/thread.h"
#include "core/speech/base64.h"

namespace velmora {

namespace {

constexpr std::string_view kPoisoned = "speech bridge lock was poisoned";

// How often a worker in its grace is looked at to see whether it has ended.
constexpr std::chrono::milliseconds kGracePoll{20};

}  // namespace

// A stopped worker in its grace. Its thread waits until the worker ends by
// itself, the grace is over or `end_now` is called; it then kills the worker
// if it still runs, reaps it and releases its readers.
class SpeechBridge::StoppingWorker {
 public:
  StoppingWorker(ChildProcess worker, std::unique_ptr<WorkerReaders> readers, std::chrono::milliseconds grace)
      : worker_(std::move(worker)), readers_(std::move(readers)), pid_(worker_.pid()) {
    thread_ = spawn_thread([this, grace] { run(grace); });
  }
  ~StoppingWorker() { end_now(); }
  StoppingWorker(const StoppingWorker&) = delete;
  StoppingWorker& operator=(const StoppingWorker&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // Cuts the grace short and waits until the worker has been reaped.
  void end_now() {
    {
      std::lock_guard lock(mutex_);
      cut_short_ = true;
    }
    changed_.notify_all();
    join();
  }
  // Waits until the worker has ended (by itself or at the end of its grace)
  // and been reaped.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // The readers, once the worker has been reaped (they are released then).
  [[nodiscard]] std::unique_ptr<WorkerReaders> take_readers() {
    join();
    return std::move(readers_);
  }

 private:
  void run(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    {
      std::unique_lock lock(mutex_);
      while (!cut_short_) {
        auto status = worker_.try_wait();
        if (!status || *status) break;  // ended and reaped, or not to be waited for
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        changed_.wait_until(lock, std::min(now + kGracePoll, deadline), [this] { return cut_short_; });
      }
    }
    // Failures of kill and wait are of no use to anyone here.
    (void)worker_.kill_and_reap();
    if (readers_) readers_->release();
    std::lock_guard lock(mutex_);
    finished_ = true;
  }

  ChildProcess worker_;
  std::unique_ptr<WorkerReaders> readers_;
  const pid_t pid_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cut_short_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: started once everything it uses is set up
};

SpeechBridge::Record::Record() = default;
SpeechBridge::Record::~Record() = default;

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

SpeechBridge::SpeechBridge(std::string program, std::chrono::milliseconds stop_grace)
    : program_(std::move(program)), stop_grace_(stop_grace) {}

SpeechBridge::~SpeechBridge() {
  std::vector<std::unique_ptr<WorkerReaders>> readers;
  std::vector<std::unique_ptr<StoppingWorker>> stopping;
  {
    std::lock_guard lock(mutex_);
    record_.stdin_pipe.reset();
    if (record_.worker) (void)record_.worker->kill_and_reap();
    record_.worker.reset();
    if (record_.current_readers) readers.push_back(std::move(record_.current_readers));
    stopping = std::move(record_.stopping);
    for (auto& r : record_.readers) readers.push_back(std::move(r));
  }
  for (auto& worker : stopping) {
    worker->end_now();
    if (auto released = worker->take_readers()) readers.push_back(std::move(released));
  }
  stopping.clear();
  for (auto& r : readers) r->release();
  readers.clear();  // joins
}

void SpeechBridge::collect(Record& r) {
  for (auto& worker : r.stopping) {
    if (!worker->finished()) continue;
    if (auto released = worker->take_readers()) r.readers.push_back(std::move(released));
  }
  std::erase_if(r.stopping, [](const std::unique_ptr<StoppingWorker>& worker) { return worker->finished(); });
  // Joining a reader that has ended is immediate; the others end on their own
  // once their pipes are drained and are joined at a later stop.
  std::erase_if(r.readers, [](const std::unique_ptr<WorkerReaders>& readers) { return readers->finished(); });
}

void SpeechBridge::end_stopping_workers() {
  std::vector<std::unique_ptr<StoppingWorker>> stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = std::move(record_.stopping);
  }
  std::vector<std::unique_ptr<WorkerReaders>> released;
  for (auto& worker : stopping) {
    worker->end_now();
    if (auto readers = worker->take_readers()) released.push_back(std::move(readers));
  }
  std::lock_guard lock(mutex_);
  for (auto& readers : released) record_.readers.push_back(std::move(readers));
}

void SpeechBridge::wait_for_stopped_workers() {
  std::vector<std::unique_ptr<StoppingWorker>> stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = std::move(record_.stopping);
  }
  std::vector<std::unique_ptr<WorkerReaders>> released;
  for (auto& worker : stopping) {
    if (auto readers = worker->take_readers()) released.push_back(std::move(readers));
  }
  std::lock_guard lock(mutex_);
  for (auto& readers : released) record_.readers.push_back(std::move(readers));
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
  // The new stream's events must not mix with the old one's last words.
  end_stopping_workers();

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
  if (record_.current_readers) {
    record_.current_readers->release();
    record_.readers.push_back(std::move(record_.current_readers));
  }
  record_.current_readers = std::move(readers);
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
      // A worker that stopped reading must not hold the caller on a full
      // pipe; it is killed at the end of its grace anyway.
      const int fd = r.stdin_pipe.get();
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      (void)write_all(fd, kSpeechStopLine);
      r.stdin_pipe.reset();
    }
    if (r.worker) {
      // Its readers go with it: they keep delivering until it is reaped.
      r.stopping.push_back(
          std::make_unique<StoppingWorker>(std::move(*r.worker), std::move(r.current_readers), stop_grace_));
      r.worker.reset();
    } else if (r.current_readers) {
      r.current_readers->release();
      r.readers.push_back(std::move(r.current_readers));
    }
    r.chunks = 0;
    r.bytes = 0;
    collect(r);
    return {};
  });
}

std::expected<SpeechBridge::Snapshot, std::string> SpeechBridge::snapshot() const {
  return locked([&](const Record& r) -> std::expected<Snapshot, std::string> {
    Snapshot s;
    s.streaming = r.stdin_pipe.valid();
    if (r.worker) s.worker_pid = r.worker->pid();
    for (const auto& worker : r.stopping) {
      if (!worker->finished()) s.stopping.push_back(worker->pid());
    }
    s.chunks = r.chunks;
    s.bytes = r.bytes;
    return s;
  });
}

}  // namespace velmora
