/*
 * Starts child processes with posix_spawnp and owns their descriptors and process ids. Each
 * standard stream is either inherited, opened on /dev/null or connected to a pipe whose parent end
 * ChildProcess keeps. The child's pipe ends close as soon as spawn returns. ChildProcess caches
 * the reaped status and notes when the process can no longer be waited for. It uses that state so
 * it never signals a number that may have been reused. Destruction closes the pipes, then kills
 * and reaps a child that is still unreaped. wait_with_output closes stdin, reads both output pipes
 * to their end and only then waits.
 */
#include "core/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

extern char** environ;

namespace velmora {

namespace {

// Ignoring SIGPIPE makes a write to a closed pipe fail with EPIPE instead of
// ending the application. A handler installed by someone else is left alone.
void ignore_sigpipe_once() {
  // call_once runs the check and the install exactly once, even when several threads spawn at the
  // same time.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

// Keeps a pipe end off descriptors 0-2: a dup2 onto the same number would not
// clear close-on-exec, and the child would lose that stream.
std::expected<UniqueFd, std::string> above_standard_streams(int fd) {
  // owned takes the descriptor first, so the original is closed on every path. F_DUPFD_CLOEXEC
  // returns the lowest free number of 3 or more, with close-on-exec set.
  UniqueFd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(os_error_text(errno));
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  // Both guards exist before either move, so a failure on one end still closes the other.
  UniqueFd read_guard(fds[0]);
  UniqueFd write_guard(fds[1]);
  auto read = above_standard_streams(read_guard.release());
  auto write = above_standard_streams(write_guard.release());
  if (!read) return std::unexpected(read.error());
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

// Copying is deleted because each copy would destroy the same posix object again.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Connects one standard stream of the child. For a pipe, `parent_end` gets
// the parent's end and `child_end` keeps the child's end open until the spawn.
std::expected<void, std::string> connect_stream(FileActions& actions, int target, Stdio mode, UniqueFd& parent_end,
                                                UniqueFd& child_end) {
  // Only stdin is read by the child. This choice sets the /dev/null open mode and decides which
  // pipe end each side keeps.
  const bool child_reads = target == STDIN_FILENO;
  int rc = 0;
  switch (mode) {
    case Stdio::kInherit:
      return {};
    case Stdio::kNull:
      rc = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stdio::kPipe: {
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      parent_end = child_reads ? std::move(pipe->write) : std::move(pipe->read);
      child_end = child_reads ? std::move(pipe->read) : std::move(pipe->write);
      // The dup2 action uses the descriptor number when the spawn runs, so child_end must stay
      // open until then. Both pipe ends are close-on-exec, so only the copy on 0-2 reaches the
      // program.
      rc = ::posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
      break;
    }
  }
  if (rc != 0) return std::unexpected(os_error_text(rc));
  return {};
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The entry must be longer than the name and have '=' right after it, so the name "PATH"
      // does not drop "PATHX=1". An inherited entry whose name is in `extra` is left out, and the
      // `extra` pairs are appended in their given order.
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

// A status that is neither an exit nor a signal leaves both fields empty, and to_string then
// reports "unknown exit status".
ExitStatus decode_wait_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Reads both descriptors (either may be invalid) to their end at once.
std::expected<void, std::string> drain_both(UniqueFd out, UniqueFd err, std::string& out_bytes,
                                            std::string& err_bytes) {
  std::array<char, 16384> buffer;
  // fds and sinks share an index: 0 is stdout and 1 is stderr. index maps each poll slot back to
  // that index, because only valid descriptors are polled.
  std::array<UniqueFd*, 2> fds{&out, &err};
  std::array<std::string*, 2> sinks{&out_bytes, &err_bytes};
  while (out.valid() || err.valid()) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    std::array<int, 2> index{};
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]->valid()) continue;
      polled[count] = pollfd{fds[i]->get(), POLLIN, 0};
      index[count] = i;
      ++count;
    }
    // A timeout of -1 waits without limit. EINTR rebuilds the poll set and polls again.
    if (::poll(polled.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    for (nfds_t k = 0; k < count; ++k) {
      // revents also reports POLLHUP. The read then returns 0, and reset drops the descriptor from
      // the next round, so the loop ends once both streams have closed.
      if (polled[k].revents == 0) continue;
      const int i = index[k];
      ssize_t n = ::read(fds[i]->get(), buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        fds[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(os_error_text(errno));
      }
    }
  }
  return {};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_error_text(int errnum) {
  // For example, errnum 13 gives "Permission denied (os error 13)".
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  std::size_t written = 0;
  // Partial writes advance `written`, and a write interrupted by a signal is retried.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> read_to_end(int fd) {
  std::string bytes;
  std::array<char, 16384> buffer;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string ExitStatus::to_string() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) return "signal: " + std::to_string(*signal);
  return "unknown exit status";
}

// The order is: connect the three streams, set the working folder, reset signals, build argv and
// the environment, then spawn. An early return leaves pid_ at -1, so destruction only closes the
// parent ends already created.
std::expected<ChildProcess, std::string> ChildProcess::spawn(const ProcessSpec& spec) {
  ignore_sigpipe_once();

  FileActions actions;
  ChildProcess child;
  std::array<UniqueFd, 3> child_ends;
  if (auto r = connect_stream(actions, STDIN_FILENO, spec.stdin_mode, child.stdin_, child_ends[0]); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = connect_stream(actions, STDOUT_FILENO, spec.stdout_mode, child.stdout_, child_ends[1]); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = connect_stream(actions, STDERR_FILENO, spec.stderr_mode, child.stderr_, child_ends[2]); !r) {
    return std::unexpected(r.error());
  }
  if (spec.working_dir) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir->c_str()); rc != 0) {
      return std::unexpected(os_error_text(rc));
    }
  }

  // The child starts with SIGPIPE at its default action and nothing blocked,
  // whatever this process has set for itself.
  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  // With no extra entries, the child receives this process's environment unchanged.
  char** env = environ;
  if (!spec.extra_env.empty()) {
    env_entries = child_environment(spec.extra_env);
    for (auto& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  // posix_spawnp searches PATH when the program name has no slash. It returns the error number
  // instead of setting errno.
  int rc = ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), env);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  child.pid_ = pid;
  // Closing the parent's copies of the child ends means a read on stdout or stderr reaches end of
  // file once the child and its descendants close them.
  return child;  // the child's pipe ends close here
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      lost_(std::exchange(other.lost_, false)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    destroy();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    lost_ = std::exchange(other.lost_, false);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { destroy(); }

void ChildProcess::destroy() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  // SIGKILL and a blocking waitpid reap a running child, so no zombie stays behind. This is
  // skipped once the child is reaped or lost, because its number may belong to another process.
  if (pid_ > 0 && !status_ && !lost_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  status_.reset();
  lost_ = false;
}

std::expected<void, std::string> ChildProcess::write_stdin(std::string_view data) {
  if (!stdin_) return std::unexpected(std::string("stdin is not a pipe"));
  return write_all(stdin_.get(), data);
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  // The cached status is returned because the pid can no longer be waited for after it has been
  // reaped.
  if (status_) return status_;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, a result of 0 means the child is still running.
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) {
      status_ = decode_wait_status(status);
      return status_;
    }
    // ECHILD means the process can no longer be waited for here. lost_ stops kill and destroy from
    // signalling its number later.
    if (errno == ECHILD) lost_ = true;
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      status_ = decode_wait_status(status);
      return *status_;
    }
    if (errno == ECHILD) lost_ = true;
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

std::expected<void, std::string> ChildProcess::kill() {
  // Once reaped, the number may already belong to another process.
  if (status_ || lost_ || pid_ <= 0) return {};
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<ExitStatus, std::string> ChildProcess::kill_and_reap() {
  // kill does nothing after reaping, so wait returns the cached status.
  if (auto killed = kill(); !killed) return std::unexpected(killed.error());
  return wait();
}

std::expected<ProcessOutput, std::string> ChildProcess::wait_with_output() {
  // Closing stdin lets a child that reads to end of file finish. Draining both pipes before wait
  // keeps the child from blocking on a full pipe while this side waits.
  close_stdin();
  ProcessOutput output;
  if (auto drained = drain_both(take_stdout(), take_stderr(), output.stdout_bytes, output.stderr_bytes); !drained) {
    return std::unexpected(drained.error());
  }
  auto status = wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

std::expected<ProcessOutput, std::string> run_and_capture(ProcessSpec spec) {
  // Both output modes are forced to pipes whatever the caller set; stdin_mode is kept as given.
  spec.stdout_mode = Stdio::kPipe;
  spec.stderr_mode = Stdio::kPipe;
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected(child.error());
  return child->wait_with_output();
}

}  // namespace velmora
