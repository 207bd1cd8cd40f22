#pragma once
// Child processes. This is the only code of the core that starts programs:
// every other unit describes a run with a `ProcessSpec` and gets back a
// `ChildProcess` that owns the process and its pipes.
//
// Error texts are the system's description followed by the error number, for
// example "No such file or directory (os error 2)"; callers put their own
// context in front.
//
// Writing into the pipe of a child that has gone away returns "Broken pipe
// (os error 32)" instead of killing the application: the first spawn sets
// SIGPIPE to ignored in this process (when it still has the default action),
// and every child starts with SIGPIPE back at its default action.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Owns one file descriptor and closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Closes the descriptor now (close errors are ignored).
  void reset();
  // Gives up ownership without closing.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// "{strerror} (os error {errnum})".
[[nodiscard]] std::string os_error_text(int errnum);

// Writes all of `data` to `fd`, retrying short writes and interruptions.
// Fails with the system error text, e.g. "Broken pipe (os error 32)" when the
// reading end is closed.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view data);

// Reads `fd` to end of stream.
[[nodiscard]] std::expected<std::string, std::string> read_to_end(int fd);

// What one standard stream of the child is connected to.
enum class Stdio {
  kPipe,     // a new pipe; the parent's end is held by the ChildProcess
  kInherit,  // the application's own stream
  kNull,     // /dev/null
};

struct ProcessSpec {
  // A bare name is looked up on the application's PATH; a name containing "/"
  // is used as a path (a relative one is resolved in `working_dir` when set).
  std::string program;
  std::vector<std::string> args;
  // Working directory of the child; the application's own when absent.
  std::optional<std::filesystem::path> working_dir;
  // Variables added to (or replacing those of) the application's environment
  // for this child only.
  std::vector<std::pair<std::string, std::string>> extra_env;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // set when the child exited normally
  std::optional<int> signal;  // set when a signal ended it

  // True only for a normal exit with code 0.
  [[nodiscard]] bool success() const { return code.has_value() && *code == 0; }
  // "exit status: 3" or "signal: 9".
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A finished run with everything the child wrote.
struct ProcessOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// A started child process. Move-only. Destroying a ChildProcess whose child
// has not been reaped kills it (SIGKILL) and reaps it, and closes every pipe
// end still held, so neither a zombie nor a descriptor is left behind.
//
// One thread at a time may call the waiting and killing members; the pipe
// descriptors may be used from other threads (e.g. reader threads) meanwhile.
class ChildProcess {
 public:
  // Starts the program. Fails with the system error text: "No such file or
  // directory (os error 2)" for a program or working directory that does not
  // exist, "Permission denied (os error 13)" for a file that is not
  // executable.
  [[nodiscard]] static std::expected<ChildProcess, std::string> spawn(const ProcessSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The parent's pipe ends; -1 when that stream is not a pipe or was taken
  // or closed.
  [[nodiscard]] int stdin_fd() const { return stdin_.get(); }
  [[nodiscard]] int stdout_fd() const { return stdout_.get(); }
  [[nodiscard]] int stderr_fd() const { return stderr_.get(); }

  // Hand a pipe end to the caller (e.g. a reader thread); invalid when absent.
  [[nodiscard]] UniqueFd take_stdin() { return std::move(stdin_); }
  [[nodiscard]] UniqueFd take_stdout() { return std::move(stdout_); }
  [[nodiscard]] UniqueFd take_stderr() { return std::move(stderr_); }

  // Writes all of `data` to the child's stdin. Fails with "stdin is not a
  // pipe" when there is none, or with the system error text.
  [[nodiscard]] std::expected<void, std::string> write_stdin(std::string_view data);
  // Closes the stdin pipe so that the child sees end of input.
  void close_stdin() { stdin_.reset(); }

  // The exit status if the child has ended (reaping it), nullopt while it
  // runs. Does not block.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until the child ends and reaps it. Once reaped, the same status is
  // returned again.
  [[nodiscard]] std::expected<ExitStatus, std::string> wait();
  // Sends SIGKILL. Does nothing for a child that was already reaped.
  [[nodiscard]] std::expected<void, std::string> kill();
  // Sends SIGKILL if the child still runs and reaps it.
  [[nodiscard]] std::expected<ExitStatus, std::string> kill_and_reap();

  // Closes stdin, reads every piped output stream to its end (both at once,
  // so a child filling one pipe cannot block on the other), then waits.
  // Streams that are not pipes give empty bytes.
  [[nodiscard]] std::expected<ProcessOutput, std::string> wait_with_output();

 private:
  ChildProcess() = default;
  void destroy();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;  // set once reaped
  // waitpid() said the pid is no child of ours (someone else reaped it): the
  // number may belong to another process by now, so it is never signalled.
  bool lost_ = false;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts `spec` with stdout and stderr forced to pipes, waits without time
// limit and returns the status with both outputs. The error is the system
// error text of the failed step (spawn, read or wait).
[[nodiscard]] std::expected<ProcessOutput, std::string> run_and_capture(ProcessSpec spec);

}  // namespace velmora
