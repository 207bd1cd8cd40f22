#pragma once
// The two reader threads of a running speech worker: stdout lines become
// "speech-transcript" events (emitted to the window labelled "transcript",
// then to every listener), stderr lines become one error event each (to every
// listener). Both log what they see to the voice log.

#include <atomic>
#include <string_view>
#include <thread>

#include "core/log/voice_log.h"
#include "core/process/child_process.h"
#include "core/runtime/events.h"

namespace velmora {

// The log texts that tell the live stream's readers from the fixture run's.
struct WorkerLogText {
  std::string_view parse_error;  // "{parse_error}: {error}: {line}"
  std::string_view stderr_line;  // "{stderr_line}: {line}"
};

inline constexpr WorkerLogText kLiveWorkerLogText{"Speech worker output parse error", "Speech worker stderr"};
inline constexpr WorkerLogText kFixtureWorkerLogText{"Fixture speech worker output parse error",
                                                     "Fixture speech worker stderr"};

// Forwards one stdout line: parse, log, emit twice. A line that is not a
// worker event is logged as a parse error and not emitted.
void forward_worker_stdout_line(const std::string& line, const VoiceLog& log, EventSink& events,
                                const WorkerLogText& text);

// Forwards one stderr line: log, emit once as an error event.
void forward_worker_stderr_line(const std::string& line, const VoiceLog& log, EventSink& events,
                                const WorkerLogText& text);

// Owns the stdout and stderr reader threads of one worker. Each reads its pipe
// through an 8 KiB buffer one line at a time and stops at end of stream, at a
// read error or at a line that is not valid UTF-8; it then closes its pipe.
// `events` must outlive the readers.
class WorkerReaders {
 public:
  WorkerReaders(UniqueFd stdout_pipe, UniqueFd stderr_pipe, VoiceLog log, EventSink& events, WorkerLogText text);
  // Waits for both threads.
  ~WorkerReaders();
  WorkerReaders(const WorkerReaders&) = delete;
  WorkerReaders& operator=(const WorkerReaders&) = delete;

  // Says that the worker is gone: the readers still deliver every line already
  // in their pipes, then end even when some other process (a child the worker
  // started) still holds the pipes open.
  void release();
  // True once both threads have ended (joining is then immediate).
  [[nodiscard]] bool finished() const { return done_.load() == 2; }
  // Waits for both threads.
  void join();

 private:
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::atomic<int> done_{0};
  std::thread stdout_thread_;
  std::thread stderr_thread_;
};

}  // namespace velmora
