/*
 * Tests for ChildProcess and run_and_capture that start real programs (sh, cat, sleep, printf,
 * pwd, true, yes) and check what each promise of the header looks like from outside. Two helpers
 * build specs: one for a plain program, and one that runs an inline script through sh -c so a test
 * can script the child's behaviour. fully_reaped and open_fds look at the process table and at
 * /proc instead of asking the class, so they check real effects. Some tests rely on process-wide
 * state: the SIGPIPE action changed by the first spawn and the set of descriptors this process
 * holds open.
 */
#include "core/process/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

ProcessSpec command(std::string program, std::vector<std::string> args = {}) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  return spec;
}

// The "sh" after the script becomes $0, so the extra args arrive as $1 onward and "$@" in the
// script sees exactly them.
ProcessSpec shell(std::string script, std::vector<std::string> args = {}) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script), "sh"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

// True when `pid` is no child of ours any more: neither running nor a zombie.
bool fully_reaped(pid_t pid) {
  int status = 0;
  // errno is cleared so that ECHILD can only come from this call. With WNOHANG, waitpid returns 0
  // for a running child and the pid for a zombie, which this check then reaps itself. Only -1 with
  // ECHILD means no child with that pid is left.
  errno = 0;
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::set<std::string> open_fds(const std::filesystem::path& fd_dir) {
  std::set<std::string> names;
  // Entry names are descriptor numbers as text, so callers look them up with std::to_string.
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir)) names.insert(entry.path().filename());
  return names;
}

TEST(ChildProcess, SpawnFailureSaysWhy) {
  TempDir dir;
  write_file(dir / "plain-file", "not a program\n");
  struct Case {
    const char* name;
    std::string program;
    std::optional<std::filesystem::path> working_dir;
    std::string error;
  };
  // Each case fails at a different step: PATH lookup of a bare name, a missing absolute path, exec
  // of a file that is not executable, and a missing working directory for a program that exists.
  const Case cases[] = {
      {"name not on PATH", "velmora-no-such-program", std::nullopt, "No such file or directory (os error 2)"},
      {"path that does not exist", (dir / "missing").string(), std::nullopt, "No such file or directory (os error 2)"},
      {"file that is not executable", (dir / "plain-file").string(), std::nullopt, "Permission denied (os error 13)"},
      {"working directory that does not exist", "true", dir / "nowhere", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.working_dir = c.working_dir;
    auto child = ChildProcess::spawn(spec);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error(), c.error) << c.name;
  }
}

TEST(ChildProcess, RunsInTheGivenWorkingDirectory) {
  TempDir dir;
  ProcessSpec spec = command("pwd");
  // pwd prints the child's working directory followed by a newline.
  spec.working_dir = dir.path();
  auto output = run_and_capture(spec);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, dir.path().string() + "\n");
}

TEST(ChildProcess, ExtraEnvironmentReachesOnlyThatChild) {
  // Three variables cover three cases: one left alone, one overridden by extra_env, and one absent
  // in the parent (nullopt) that only extra_env provides.
  ScopedEnv kept("VELMORA_TEST_KEPT", "parent");
  ScopedEnv replaced("VELMORA_TEST_REPLACED", "old");
  ScopedEnv added("VELMORA_TEST_ADDED", std::nullopt);
  // The '|' separators keep an empty or missing value visible in the output.
  ProcessSpec spec = shell(R"(printf '%s|%s|%s' "$VELMORA_TEST_KEPT" "$VELMORA_TEST_REPLACED" "$VELMORA_TEST_ADDED")");
  spec.extra_env = {{"VELMORA_TEST_REPLACED", "new"}, {"VELMORA_TEST_ADDED", "added value"}};
  auto output = run_and_capture(spec);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "parent|new|added value");
  // Reading the parent's environment afterwards shows that extra_env changed only the child's.
  EXPECT_STREQ(std::getenv("VELMORA_TEST_REPLACED"), "old");
  EXPECT_EQ(std::getenv("VELMORA_TEST_ADDED"), nullptr);
}

TEST(ChildProcess, ArgumentsArriveVerbatim) {
  // Each argument would change if anything re-parsed it: a space, an empty string, non-ASCII text,
  // a dollar expansion and quote characters. The brackets make the empty one show as [].
  auto output = run_and_capture(shell(R"(printf '[%s]\n' "$@")", {"a b", "", "日本語", "$HOME", "'\""}));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "[a b]\n[]\n[日本語]\n[$HOME]\n['\"]\n");
}

TEST(ChildProcess, StdinPipeFeedsTheChildUntilClosed) {
  ProcessSpec spec = command("cat");
  spec.stdin_mode = Stdio::kPipe;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->write_stdin("first line\n").has_value());
  // The second write has no trailing newline, so the expected output also shows that nothing is
  // added or lost between writes.
  ASSERT_TRUE(child->write_stdin("second").has_value());
  auto output = child->wait_with_output();  // closes stdin first, so cat ends
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "first line\nsecond");
  EXPECT_TRUE(output->status.success());
}

TEST(ChildProcess, DiscardedStreamHasNoPipe) {
  ProcessSpec spec = shell("echo out; echo err >&2");
  spec.stdout_mode = Stdio::kNull;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value()) << child.error();
  // stdin keeps its kNull default and stdout was set to kNull, so only stderr has a parent end.
  EXPECT_EQ(child->stdin_fd(), -1);
  EXPECT_EQ(child->stdout_fd(), -1);
  EXPECT_GE(child->stderr_fd(), 0);
  auto output = child->wait_with_output();
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "");
  EXPECT_EQ(output->stderr_bytes, "err\n");
  // write_stdin after wait_with_output reports the missing pipe with its own text, not a system
  // error.
  EXPECT_EQ(child->write_stdin("x").error(), "stdin is not a pipe");
}

TEST(ChildProcess, WritingToAChildThatEndedIsAnErrorNotADeadApp) {
  ProcessSpec spec = command("true");
  spec.stdin_mode = Stdio::kPipe;
  spec.stdout_mode = Stdio::kNull;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value()) << child.error();
  // Once the child is reaped nothing holds the read end of its stdin pipe, so the write gets
  // EPIPE. With SIGPIPE at its default action the same write would end the test process instead.
  ASSERT_TRUE(child->wait().has_value());
  auto written = child->write_stdin(std::string(100000, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST(ChildProcess, ChildrenStartWithDefaultSigpipe) {
  // With SIGPIPE ignored, `yes` would complain about a broken pipe on stderr.
  (void)ChildProcess::spawn(command("true"));  // the app now ignores SIGPIPE
  // head exits after one line; yes then has to die from SIGPIPE without a message, so an empty
  // stderr shows the child's SIGPIPE was back at its default action.
  auto output = run_and_capture(shell("yes | head -n 1"));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "y\n");
  EXPECT_EQ(output->stderr_bytes, "");
}

TEST(ChildProcess, ExitStatusCarriesCodeOrSignal) {
  auto exited = run_and_capture(shell("exit 3"));
  ASSERT_TRUE(exited.has_value()) << exited.error();
  EXPECT_EQ(exited->status.code, 3);
  EXPECT_EQ(exited->status.signal, std::nullopt);
  EXPECT_FALSE(exited->status.success());
  EXPECT_EQ(exited->status.to_string(), "exit status: 3");

  // sleep 30 is long enough that try_wait sees it still running; kill_and_reap ends it well before
  // that.
  auto child = ChildProcess::spawn(command("sleep", {"30"}));
  ASSERT_TRUE(child.has_value()) << child.error();
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_FALSE(running->has_value());
  auto killed = child->kill_and_reap();
  ASSERT_TRUE(killed.has_value()) << killed.error();
  EXPECT_EQ(killed->code, std::nullopt);
  // SIGKILL is 9, which is why to_string gives "signal: 9".
  EXPECT_EQ(killed->signal, SIGKILL);
  EXPECT_FALSE(killed->success());
  EXPECT_EQ(killed->to_string(), "signal: 9");
  // No zombie is left: the child was reaped inside kill_and_reap.
  EXPECT_TRUE(fully_reaped(child->pid()));
  // Asking again after the reap gives the same answer and kills nothing.
  EXPECT_EQ(child->try_wait().value(), killed.value());
  EXPECT_TRUE(child->kill().has_value());
}

TEST(ChildProcess, DestructionKillsAndReapsARunningChildAndClosesItsPipes) {
  // Taken before the block so that, after destruction, exactly the same descriptors must be open:
  // the stdin, stdout and stderr pipe ends must all be closed.
  const auto fds_before = open_fds("/proc/self/fd");
  pid_t pid = -1;
  {
    ProcessSpec spec = command("sleep", {"30"});
    spec.stdin_mode = Stdio::kPipe;
    auto spawned = ChildProcess::spawn(spec);
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    // After the move, only `child` owns the process; `spawned` still exists until the end of the
    // block.
    ChildProcess child = std::move(*spawned);  // the moved-from shell must not kill or close anything
    pid = child.pid();
    // A moved-from ChildProcess reports pid -1.
    EXPECT_EQ(spawned->pid(), -1);
    // The child still runs here, so this waitpid returns 0 and reaps nothing.
    EXPECT_FALSE(fully_reaped(pid));
  }
  // Leaving the block destroyed `child`, which had to kill and reap the still sleeping process.
  EXPECT_TRUE(fully_reaped(pid));
  EXPECT_EQ(open_fds("/proc/self/fd"), fds_before);
}

TEST(ChildProcess, PipeEndsDoNotLeakIntoOtherChildren) {
  ProcessSpec holder = command("cat");
  holder.stdin_mode = Stdio::kPipe;
  auto first = ChildProcess::spawn(holder);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The spawn may return while the kernel is still closing the new program's
  // close-on-exec descriptors; once the shell prints, that is done.
  ProcessSpec quiet = shell("echo ready; exec sleep 30");
  quiet.stderr_mode = Stdio::kNull;
  auto second = ChildProcess::spawn(quiet);
  ASSERT_TRUE(second.has_value()) << second.error();
  char ready[6] = {};
  // "ready\n" is six bytes, so this read returns only after the shell has run its first command.
  ASSERT_EQ(::read(second->stdout_fd(), ready, sizeof ready), 6);
  // exec keeps the same process, so the shell's pid now names sleep, and its descriptor list is
  // read after exec.
  const auto inherited = open_fds("/proc/" + std::to_string(second->pid()) + "/fd");
  for (int fd : {first->stdin_fd(), first->stdout_fd(), first->stderr_fd()}) {
    EXPECT_FALSE(inherited.contains(std::to_string(fd))) << "pipe end " << fd << " leaked";
  }
}

TEST(ChildProcess, RunAndCaptureCollectsBothStreams) {
  // A nonzero exit still counts as success for run_and_capture; only spawn, read or wait errors
  // make it fail.
  auto output = run_and_capture(shell("printf out; printf err >&2; exit 1"));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "out");
  EXPECT_EQ(output->stderr_bytes, "err");
  EXPECT_EQ(output->status.code, 1);
}

}  // namespace
}  // namespace velmora
