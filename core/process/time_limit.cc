/*
 * Runs a started child under a time limit while collecting its stdout and stderr.
 * run_with_time_limit takes both pipe ends, gives each to a PipeReader thread, and polls try_wait
 * until the child ends or the limit passes, in which case it kills the child. Both readers watch
 * one atomic drain time held by Readers: before that time they wait in poll, and after it they
 * stop as soon as the pipe is empty, so a grandchild that keeps a pipe open cannot hold up the
 * return. Readers joins both threads on every way out.
 */
#include "core/process/time_limit.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "core/process/output_text.h"
#include "core/runtime/thread.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
// Used both as the readers' poll timeout and as the main loop's sleep; it bounds how late each one
// notices a change.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Reads one pipe to its end on its own thread. Once `drain_from` has passed,
// the reader stops as soon as the pipe has nothing more to give, instead of
// waiting for every process that holds the write end to close it.
class PipeReader {
 public:
  PipeReader(UniqueFd fd, const std::atomic<Clock::rep>& drain_from) : fd_(std::move(fd)), drain_from_(drain_from) {
    // The lambda captures this, so a PipeReader must stay in place while its thread runs: copying
    // is deleted, it is emplaced inside std::optional, and the destructor joins before any member
    // goes away.
    thread_ = spawn_thread([this] {
      try {
        result_ = read_all();
      } catch (...) {
        // An exception leaving the thread function would terminate the program, so it becomes a
        // flag that collected reports.
        panicked_ = true;
      }
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { join(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool panicked() const { return panicked_; }
  [[nodiscard]] const std::optional<std::expected<std::string, std::string>>& result() const { return result_; }
  // The bytes read, or nothing for a reader that failed.
  [[nodiscard]] std::string_view bytes() const {
    return result_ && result_->has_value() ? std::string_view(**result_) : std::string_view();
  }

 private:
  std::expected<std::string, std::string> read_all() {
    std::string bytes;
    std::array<char, 16384> buffer;
    while (true) {
      // drain_from_ holds steady_clock ticks; its initial maximum value means no draining until
      // finish stores a real time.
      const bool draining = Clock::now().time_since_epoch().count() >= drain_from_.load();
      pollfd polled{fd_.get(), POLLIN, 0};
      // Before the drain time, poll waits up to 100 ms, so drain_from is checked again at least
      // that often. After it, poll returns at once and an empty pipe ends the read.
      int ready = ::poll(&polled, 1, draining ? 0 : static_cast<int>(kPollInterval.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      if (ready == 0) {
        // Nothing is buffered and draining has begun, so the bytes so far are returned even though
        // another process may still hold the write end.
        if (draining) return bytes;
        continue;
      }
      ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n == 0) return bytes;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(os_error_text(errno));
      }
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  UniqueFd fd_;
  const std::atomic<Clock::rep>& drain_from_;
  std::optional<std::expected<std::string, std::string>> result_;
  bool panicked_ = false;
  std::thread thread_;  // last: started after every other member exists
};

// Joins both readers on every way out of run_with_time_limit.
struct Readers {
  // Starts at the largest time point, so readers wait for end of stream until finish stores a
  // time.
  std::atomic<Clock::rep> drain_from{Clock::time_point::max().time_since_epoch().count()};
  std::optional<PipeReader> out;
  std::optional<PipeReader> err;

  void finish(Clock::time_point drain_at) {
    drain_from.store(drain_at.time_since_epoch().count());
    if (out) out->join();
    if (err) err->join();
  }
  // Draining from now covers the early returns. A second finish after an earlier one only stores
  // the time again, since join skips threads that are already joined.
  ~Readers() { finish(Clock::now()); }
};

std::expected<std::string, std::string> collected(const PipeReader& reader, std::string_view label,
                                                  std::string_view stream) {
  // panicked is checked first because a reader that threw never set result_, which the next line
  // dereferences.
  if (reader.panicked()) return std::unexpected(std::string(label) + " " + std::string(stream) + " reader panicked");
  const auto& result = *reader.result();
  if (!result) {
    return std::unexpected("failed to read " + std::string(label) + " " + std::string(stream) + ": " + result.error());
  }
  return *result;
}

}  // namespace

std::expected<ProcessOutput, std::string> run_with_time_limit(ChildProcess& child, std::chrono::seconds limit,
                                                              std::string_view label) {
  const std::string name(label);
  UniqueFd out_fd = child.take_stdout();
  if (!out_fd) return std::unexpected(name + " stdout was not captured");
  UniqueFd err_fd = child.take_stderr();
  if (!err_fd) return std::unexpected(name + " stderr was not captured");

  Readers readers;
  // drain_from is declared before out and err, so the atomic these readers refer to outlives their
  // joined threads.
  readers.out.emplace(std::move(out_fd), readers.drain_from);
  readers.err.emplace(std::move(err_fd), readers.drain_from);

  const auto started = Clock::now();
  while (true) {
    auto polled = child.try_wait();
    if (!polled) {
      readers.finish(Clock::now());
      return std::unexpected("failed to poll " + name + ": " + polled.error());
    }
    if (polled->has_value()) {
      // Output still buffered in the pipes is always read; only a process
      // that inherited a pipe and keeps it open is cut off at the limit.
      readers.finish(started + limit);
      auto stdout_bytes = collected(*readers.out, label, "stdout");
      if (!stdout_bytes) return std::unexpected(stdout_bytes.error());
      auto stderr_bytes = collected(*readers.err, label, "stderr");
      if (!stderr_bytes) return std::unexpected(stderr_bytes.error());
      return ProcessOutput{**polled, std::move(*stdout_bytes), std::move(*stderr_bytes)};
    }
    // duration_cast truncates to whole seconds: with a 2 s limit, 2.9 s counts as 2 s and triggers
    // the kill. The check runs about every 100 ms.
    if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started) >= limit) {
      (void)child.kill_and_reap();
      // Readers drain from now, so whatever the child wrote before the kill is still collected for
      // the message.
      readers.finish(Clock::now());
      std::string message = name + " timed out after " + std::to_string(limit.count()) + "s";
      // stderr goes first, and each stream is added only when it is non-empty after trimming. A
      // failed reader adds nothing because bytes() is empty for it.
      if (std::string text = trimmed_output(readers.err->bytes()); !text.empty()) message += " stderr: " + text;
      if (std::string text = trimmed_output(readers.out->bytes()); !text.empty()) message += " stdout: " + text;
      return std::unexpected(message);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace velmora
