/*
 * Tests for run_with_time_limit that run real `sh -c` scripts as children. They check that both
 * streams are drained side by side even when each far exceeds a pipe buffer, and that a non-zero
 * exit comes back as a status. On a time-out they check that the child is killed with SIGKILL and
 * fully reaped, and that the error text is built from the trimmed, non-blank streams. They also
 * check that a grandchild holding the pipes stalls neither a time-out nor a normal exit. Finally,
 * a child reaped elsewhere must give a polling error, and streams that are not pipes must be
 * refused.
 */
#include "core/process/time_limit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// Leaves any stream modes already set in `spec` as they are and only fills in the program and
// arguments. A failed spawn is recorded as a test failure that carries the spawn error text.
ChildProcess spawn_shell(const std::string& script, ProcessSpec spec = {}) {
  spec.program = "sh";
  spec.args = {"-c", script};
  auto child = ChildProcess::spawn(spec);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

// True only when waitpid reports ECHILD, meaning no unreaped child with this pid is left, not even
// a zombie. errno is cleared first so that a stale ECHILD from an earlier call cannot make this
// pass.
bool fully_reaped(pid_t pid) {
  int status = 0;
  errno = 0;
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Kills a background process whose pid a test script wrote into `pid_file`.
struct KillRecordedPid {
  std::filesystem::path pid_file;
  ~KillRecordedPid() {
    std::string text = read_file(pid_file);
    // Runs when the test's scope ends, so the `sleep 600` the script started does not outlive the
    // test. Nothing is killed when the file reads as empty.
    if (!text.empty()) ::kill(static_cast<pid_t>(std::stol(text)), SIGKILL);
  }
};

TEST(RunWithTimeLimit, CollectsLargeOutputOfBothStreams) {
  // Far beyond a pipe buffer on each stream: reading one stream after the
  // other would dead-lock.
  ChildProcess child = spawn_shell(
      "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; "
      "head -c 100000 /dev/zero | tr '\\0' p");
  // The 30 s limit is far above the expected run time. This test is about draining both pipes, not
  // about timing.
  auto output = run_with_time_limit(child, 30s, "big writer");
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_TRUE(output->status.success());
  // Both stdout writes reach the same pipe in order, with the stderr write between them. Captured
  // stdout is therefore 300000 'o' followed by 100000 'p'.
  EXPECT_EQ(output->stdout_bytes, std::string(300000, 'o') + std::string(100000, 'p'));
  EXPECT_EQ(output->stderr_bytes, std::string(200000, 'e'));
}

TEST(RunWithTimeLimit, FailingExitIsAResultNotAnError) {
  ChildProcess child = spawn_shell("echo partial; echo boom >&2; exit 4");
  auto output = run_with_time_limit(child, 30s, "failing tool");
  ASSERT_TRUE(output.has_value()) << output.error();
  // The exit code 4 arrives inside the status of a successful result. The error side is kept for
  // failures of the call itself.
  EXPECT_EQ(output->status.code, 4);
  EXPECT_EQ(output->stdout_bytes, "partial\n");
  EXPECT_EQ(output->stderr_bytes, "boom\n");
}

TEST(RunWithTimeLimit, TimeOutKillsTheChildAndReportsItsOutput) {
  struct Case {
    const char* name;
    std::string before_hanging;
    std::string error;
  };
  // The cases show the rules of the message. " out " is trimmed to "out", stderr is listed before
  // stdout, a blank stderr is left out entirely, and with no output only the bare time-out text
  // remains. Non-ASCII text passes through unchanged.
  const Case cases[] = {
      {"both streams", "echo ' out '; echo 'err 日本' >&2",
       "slow tool timed out after 1s stderr: err 日本 stdout: out"},
      {"stdout only, blank stderr", "echo out; echo '  ' >&2", "slow tool timed out after 1s stdout: out"},
      {"no output", "", "slow tool timed out after 1s"},
  };
  for (const auto& c : cases) {
    // `exec` makes the sleeping process the child itself, so the kill reaches the process that
    // holds the pipes. Thirty seconds outlasts the 1 s limit.
    ChildProcess child = spawn_shell(c.before_hanging + "\nexec sleep 30");
    auto output = run_with_time_limit(child, 1s, "slow tool");
    ASSERT_FALSE(output.has_value()) << c.name;
    EXPECT_EQ(output.error(), c.error) << c.name;
    EXPECT_TRUE(fully_reaped(child.pid())) << c.name;
    // After reaping, the ChildProcess still reports the status that the call collected, with
    // SIGKILL as the terminating signal.
    EXPECT_EQ(child.try_wait().value()->signal, SIGKILL) << c.name;
  }
}

TEST(RunWithTimeLimit, GrandchildHoldingThePipesDoesNotStallATimeOut) {
  TempDir dir;
  KillRecordedPid grandchild{dir / "grandchild.pid"};
  // The shell is killed at the limit; its background sleep keeps both pipes
  // open for ten minutes.
  ChildProcess child =
      spawn_shell("sleep 600 & echo $! > '" + (dir / "grandchild.pid").string() + "'; echo started; wait");
  // The shell's `wait` blocks on the background sleep, so only the limit ends this call. "started"
  // was already in the pipe and still reaches the error text.
  auto output = run_with_time_limit(child, 1s, "tool");
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(), "tool timed out after 1s stdout: started");
}

TEST(RunWithTimeLimit, GrandchildHoldingThePipesDoesNotStallAnExit) {
  TempDir dir;
  KillRecordedPid grandchild{dir / "grandchild.pid"};
  ChildProcess child = spawn_shell("sleep 600 & echo $! > '" + (dir / "grandchild.pid").string() + "'; echo done");
  // The shell exits at once, but the sleep keeps both pipes open. The readers give up at the 1 s
  // limit, and the call returns success with the output read so far.
  auto output = run_with_time_limit(child, 1s, "tool");
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->stdout_bytes, "done\n");
}

TEST(RunWithTimeLimit, PollingFailureNamesTheCause) {
  ChildProcess child = spawn_shell("echo out");
  int status = 0;
  // Reaping the child directly makes the ChildProcess's own poll fail with ECHILD. The error then
  // carries the OS message and its number.
  ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());  // reaped behind the ChildProcess's back
  auto output = run_with_time_limit(child, 5s, "tool");
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(), "failed to poll tool: No child processes (os error 10)");
}

TEST(RunWithTimeLimit, StreamsMustBePipes) {
  struct Case {
    const char* name;
    Stdio stdout_mode;
    Stdio stderr_mode;
    std::string error;
  };
  const Case cases[] = {
      {"stdout discarded", Stdio::kNull, Stdio::kPipe, "renderer stdout was not captured"},
      {"stderr inherited", Stdio::kPipe, Stdio::kInherit, "renderer stderr was not captured"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.stdout_mode = c.stdout_mode;
    spec.stderr_mode = c.stderr_mode;
    // Each case makes exactly one stream something other than a pipe, and the error names that
    // stream.
    ChildProcess child = spawn_shell("true", spec);
    auto output = run_with_time_limit(child, 5s, "renderer");
    ASSERT_FALSE(output.has_value()) << c.name;
    EXPECT_EQ(output.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmora
