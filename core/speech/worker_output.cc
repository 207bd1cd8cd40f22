#include "core/speech/worker_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/thread.h"
#include "core/speech/worker_event.h"
#include "domain/text.h"

namespace velmora {

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Calls `on_line` for every line of `fd` (newline and one carriage return
// before it removed; a last line without newline counts). Stops at end of
// stream, at a read error, at a line that is not valid UTF-8, or when
// `wake_fd` (if valid) is readable or hung up while `fd` has nothing to read.
void read_lines(int fd, int wake_fd, const std::function<void(const std::string&)>& on_line) {
  if (fd < 0) return;
  std::string pending;
  char buffer[kReadBuffer];
  auto deliver = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::is_valid_utf8(line)) return false;
    on_line(line);
    return true;
  };
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents == 0) {
      if (wake_fd >= 0 && fds[1].revents != 0) break;
      continue;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
      if (!deliver(pending.substr(start, newline - start))) return;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(std::move(pending));
}

// Runs a reader body; nothing it throws may end the process.
void guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

void forward_worker_stdout_line(const std::string& line, const VoiceLog& log, EventSink& events,
                                const WorkerLogText& text) {
  auto event = parse_worker_event(line);
  if (!event) {
    log.append(std::string(text.parse_error) + ": " + event.error() + ": " + line);
    return;
  }
  std::string message = "Speech worker event: " + event->type;
  if (event->text) message.append(": ").append(*event->text);
  log.append(message);
  const auto payload = speech_event_payload(*event);
  (void)events.emit_to(kTranscriptWindowLabel, events::kSpeechTranscript, payload);
  (void)events.emit_all(events::kSpeechTranscript, payload);
}

void forward_worker_stderr_line(const std::string& line, const VoiceLog& log, EventSink& events,
                                const WorkerLogText& text) {
  log.append(std::string(text.stderr_line) + ": " + line);
  (void)events.emit_all(events::kSpeechTranscript, speech_event_payload(worker_stderr_event(line)));
}

WorkerReaders::WorkerReaders(UniqueFd stdout_pipe, UniqueFd stderr_pipe, VoiceLog log, EventSink& events,
                             WorkerLogText text) {
  int wake[2];
  // Without the wake pipe the readers still end when the worker's pipes close.
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wake_read_ = UniqueFd(wake[0]);
    wake_write_ = UniqueFd(wake[1]);
  }
  const int wake_fd = wake_read_.get();
  // std::function needs a copyable body, so each pipe travels in a shared
  // handle; the reader closes it as soon as it stops reading.
  auto out = std::make_shared<UniqueFd>(std::move(stdout_pipe));
  auto err = std::make_shared<UniqueFd>(std::move(stderr_pipe));
  stdout_thread_ = spawn_thread([this, out, wake_fd, log, &events, text] {
    guarded([&] {
      read_lines(out->get(), wake_fd, [&](const std::string& line) {
        guarded([&] { forward_worker_stdout_line(line, log, events, text); });
      });
    });
    out->reset();
    ++done_;
  });
  stderr_thread_ = spawn_thread([this, err, wake_fd, log, &events, text] {
    guarded([&] {
      read_lines(err->get(), wake_fd, [&](const std::string& line) {
        guarded([&] { forward_worker_stderr_line(line, log, events, text); });
      });
    });
    err->reset();
    ++done_;
  });
}

WorkerReaders::~WorkerReaders() { join(); }

void WorkerReaders::release() { wake_write_.reset(); }

void WorkerReaders::join() {
  if (stdout_thread_.joinable()) stdout_thread_.join();
  if (stderr_thread_.joinable()) stderr_thread_.join();
}

}  // namespace velmora
