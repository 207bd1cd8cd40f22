/*
 * Runs SpeechBridge against small Node scripts written into a temporary project directory and
 * checks what reaches the worker's stdin, the chunk counters and log lines, how stopped workers
 * are given their grace, killed and reaped, that no descriptor is left open, and which events the
 * reader threads emit. The fixture puts each script where the bridge looks for it, logs to
 * voice.log in the same directory and records events in a RecordingSink. Reader threads deliver on
 * their own threads, so tests wait on the sink's event count instead of sleeping. Reaping is
 * checked with waitpid, and leaks by counting /proc/self/fd.
 */
#include "core/speech/speech_bridge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/speech/recording_sink_test_util.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::EmittedEvent;
using testing::RecordingSink;
using testing::TempDir;

// Every event payload has all seven fields in this order, with null for those the worker line did
// not set.
constexpr std::string_view kReadyPayload =
    R"({"eventType":"ready","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,"bytes":null})";

// Stand-in workers: small Node scripts in the place of the real one.
constexpr std::string_view kEchoWorker = R"(
import readline from 'node:readline';
process.stdout.write(JSON.stringify({ type: 'ready' }) + '\n');
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  process.stdout.write(JSON.stringify({ type: 'received', text: line }) + '\n');
});
)";

// Exits right after its ready line, so its stdin soon turns into a broken pipe.
constexpr std::string_view kReadyThenExitWorker = R"(
process.stdout.write('{"type":"ready"}\n');
process.exit(0);
)";

// Never reads stdin and never prints, so it ends only when the bridge kills it and it adds no
// events to the sink.
constexpr std::string_view kSilentWorker = R"(
setInterval(() => {}, 1000);
)";

// Like the real worker, answers for the audio since the last pause only after
// the stop line: the final transcript comes a moment later, then "ended", and
// the worker exits by itself.
constexpr std::string_view kLastWordsWorker = R"(
import readline from 'node:readline';
let chunks = 0;
process.stdout.write('{"type":"ready"}\n');
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const message = JSON.parse(line);
  if (message.type === 'audio') chunks += 1;
  if (message.type !== 'stop') return;
  lines.close();
  setTimeout(() => {
    process.stdout.write(JSON.stringify({ type: 'transcript', text: `last words of ${chunks} chunks`, isFinal: true }) + '\n');
    process.stdout.write('{"type":"ended"}\n', () => process.exit(0));
  }, 300);
});
)";

// getline drops the newline and yields no empty entry after a final one; a carriage return would
// stay in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// waitpid fails with ECHILD once the pid is no longer an unreaped child of this process, so a pid
// that is still running or is a zombie gives false.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Any descriptor the iteration itself opens appears in every count alike, so two counts can still
// be compared.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class SpeechBridgeTest : public ::testing::Test {
 protected:
  // The second path, the temporary directory, is the project directory: the script and voice.log
  // both live directly under it.
  SpeechBridgeTest() : paths_{dir_.path() / "core", dir_.path()}, log_(dir_.path(), nullptr) {}

  void write_worker(std::string_view source) {
    testing::write_file(dir_ / "scripts/speech-streaming-worker.mjs", source);
  }
  // Reads the whole log file again on every call, so it sees lines appended up to that moment.
  std::vector<std::string> log_lines() const { return lines_of(testing::read_file(dir_ / "voice.log")); }
  std::vector<std::string> chunk_log_lines() const {
    std::vector<std::string> out;
    for (auto& line : log_lines()) {
      if (line.starts_with("Speech audio chunks sent: ")) out.push_back(line);
    }
    return out;
  }

  TempDir dir_;
  ProjectPaths paths_;
  VoiceLog log_;
  RecordingSink sink_;  // declared before the bridges of each test, so it outlives their readers
};

TEST_F(SpeechBridgeTest, StopWithNothingRunningDoesNothing) {
  SpeechBridge bridge;
  ASSERT_TRUE(bridge.stop().has_value());
  ASSERT_TRUE(bridge.stop().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "voice.log"));
  auto state = bridge.snapshot();
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->streaming);
  EXPECT_FALSE(state->worker_pid.has_value());

  auto sent = bridge.send_chunk("AAAA", log_);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "speech stream is not running");
}

TEST_F(SpeechBridgeTest, WritesAudioLinesCountsChunksAndLogsFirstAndEveryFiftieth) {
  write_worker(kEchoWorker);
  {
    // The inner scope destroys the bridge, which joins every reader, before the log is read below.
    SpeechBridge bridge;
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    ASSERT_TRUE(bridge.send_chunk("AAECAw==", log_).has_value());  // 4 bytes

    // The worker sees the chunk exactly as the page sent it, "data" before "type".
    ASSERT_TRUE(sink_.wait_for(4));
    auto events = sink_.events();
    EXPECT_EQ(events[2].payload,
              R"({"eventType":"received","text":"{\"data\":\"AAECAw==\",\"type\":\"audio\"}","isFinal":null,)"
              R"("stability":null,"message":null,"chunks":null,"bytes":null})");
    EXPECT_EQ(chunk_log_lines(), std::vector<std::string>{"Speech audio chunks sent: 1"});

    // Chunks 2 to 49 are neither the first nor a multiple of 50, so no counter line is logged.
    for (int i = 2; i <= 49; ++i) ASSERT_TRUE(bridge.send_chunk("AAE=", log_).has_value());  // 2 bytes each
    EXPECT_EQ(chunk_log_lines(), std::vector<std::string>{"Speech audio chunks sent: 1"});
    for (int i = 50; i <= 100; ++i) ASSERT_TRUE(bridge.send_chunk("AAE=", log_).has_value());
    EXPECT_EQ(chunk_log_lines(),
              (std::vector<std::string>{"Speech audio chunks sent: 1", "Speech audio chunks sent: 50",
                                        "Speech audio chunks sent: 100"}));
    auto state = bridge.snapshot();
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->streaming);
    EXPECT_EQ(state->chunks, 100u);
    // One 4-byte chunk plus 99 chunks of 2 bytes gives 202.
    EXPECT_EQ(state->bytes, 4u + 99u * 2u);

    ASSERT_TRUE(bridge.stop().has_value());
    state = bridge.snapshot();
    EXPECT_EQ(state->chunks, 0u);
    EXPECT_EQ(state->bytes, 0u);
    EXPECT_FALSE(state->streaming);
  }
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Starting speech worker: " + (dir_ / "scripts/speech-streaming-worker.mjs").string());
  EXPECT_EQ(lines[1], "Speech worker process started");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Speech worker event: ready"), lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), R"(Speech worker event: received: {"data":"AAECAw==","type":"audio"})"),
      lines.end());
}

TEST_F(SpeechBridgeTest, InvalidBase64IsRefusedBeforeTheStreamIsLookedAt) {
  SpeechBridge bridge;
  // Nothing runs, yet the decoding error comes first.
  auto idle = bridge.send_chunk("AAA", log_);
  ASSERT_FALSE(idle.has_value());
  EXPECT_EQ(idle.error(), "failed to decode speech audio chunk: Invalid input length.");

  write_worker(kEchoWorker);
  ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
  ASSERT_TRUE(bridge.send_chunk("AAEC", log_).has_value());
  // After each refused chunk the state must still be the one left by "AAEC": streaming, one chunk,
  // 3 bytes.
  for (std::string_view bad : {"AAA", "AB==", "AA AA===", "-_8=", "AA==AAAA", "AAAA\n"}) {
    auto sent = bridge.send_chunk(bad, log_);
    ASSERT_FALSE(sent.has_value()) << "case " << bad;
    EXPECT_TRUE(sent.error().starts_with("failed to decode speech audio chunk: "))
        << "case " << bad << ": " << sent.error();
    auto state = bridge.snapshot();
    EXPECT_TRUE(state->streaming) << "case " << bad;
    EXPECT_EQ(state->chunks, 1u) << "case " << bad;
    EXPECT_EQ(state->bytes, 3u) << "case " << bad;
  }
  ASSERT_TRUE(bridge.stop().has_value());
}

TEST_F(SpeechBridgeTest, WorkerThatExitsEarlyFailsTheNextChunkAndStopCleansUp) {
  write_worker(kReadyThenExitWorker);
  SpeechBridge bridge;
  ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
  ASSERT_TRUE(sink_.wait_for(2));
  const pid_t pid = *bridge.snapshot()->worker_pid;

  // Chunks may still fit into the pipe until the worker has fully gone; the
  // first one after that fails.
  std::expected<void, std::string> sent;
  // Taken just before each send, so after the failing send it holds the counters that send must
  // not have changed.
  SpeechBridge::Snapshot before;
  // The deadline only keeps a broken run from spinning forever.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    before = *bridge.snapshot();
    sent = bridge.send_chunk("AAAA", log_);
    if (!sent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "failed to send speech audio: Broken pipe (os error 32)");
  auto after = *bridge.snapshot();
  EXPECT_EQ(after.chunks, before.chunks);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_FALSE(after.streaming);
  // The failed write only closed stdin; the worker stays until stop hands it to its grace.
  EXPECT_EQ(after.worker_pid, pid);  // left for the next stop

  auto again = bridge.send_chunk("AAAA", log_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "speech stream is not running");

  ASSERT_TRUE(bridge.stop().has_value());
  EXPECT_FALSE(bridge.snapshot()->worker_pid.has_value());
  // The worker has already exited, so its grace thread reaps it on the first poll and this returns
  // quickly.
  bridge.wait_for_stopped_workers();
  EXPECT_TRUE(reaped(pid));
}

TEST_F(SpeechBridgeTest, StopRightAfterSpeechStillGivesTheFinalTranscript) {
  write_worker(kLastWordsWorker);
  SpeechBridge bridge;
  ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
  ASSERT_TRUE(bridge.send_chunk("AAECAw==", log_).has_value());
  ASSERT_TRUE(bridge.send_chunk("AAECAw==", log_).has_value());
  const pid_t pid = *bridge.snapshot()->worker_pid;

  // The worker prints its final transcript only after reading the stop line, so these results
  // arrive during the grace.
  ASSERT_TRUE(bridge.stop().has_value());
  // The page stops again when it sees "ended"; that leaves the worker be.
  ASSERT_TRUE(bridge.stop().has_value());
  auto state = *bridge.snapshot();
  EXPECT_FALSE(state.streaming);
  EXPECT_FALSE(state.worker_pid.has_value());
  EXPECT_EQ(bridge.send_chunk("AAAA", log_).error(), "speech stream is not running");

  // ready, the final transcript and ended, each to the window and to everyone.
  ASSERT_TRUE(sink_.wait_for(6));
  bridge.wait_for_stopped_workers();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(bridge.snapshot()->stopping.empty());
  std::vector<std::string> seen;
  for (const auto& e : sink_.events()) {
    if (e.target == "*") seen.push_back(e.payload);
  }
  ASSERT_EQ(seen.size(), 3u);
  // The worker counted the two audio lines sent before the stop.
  EXPECT_EQ(seen[1],
            R"({"eventType":"transcript","text":"last words of 2 chunks","isFinal":true,"stability":null,)"
            R"("message":null,"chunks":null,"bytes":null})");
  EXPECT_EQ(seen[2],
            R"({"eventType":"ended","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,)"
            R"("bytes":null})");
}

TEST_F(SpeechBridgeTest, AWorkerThatNeverEndsIsKilledAfterItsGraceLeavingNoProcessOrDescriptor) {
  write_worker(kSilentWorker);
  const std::size_t descriptors = open_descriptors();
  {
    // A 200 ms grace keeps the wait for the kill short.
    SpeechBridge bridge("node", std::chrono::milliseconds(200));
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    const pid_t first = *bridge.snapshot()->worker_pid;

    // A second start stops the first worker before starting another.
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    const pid_t second = *bridge.snapshot()->worker_pid;
    EXPECT_NE(first, second);
    // start ends a worker in its grace at once, so the first worker is already reaped when start
    // returns.
    EXPECT_TRUE(reaped(first));

    ASSERT_TRUE(bridge.send_chunk("AAAA", log_).has_value());
    ASSERT_TRUE(bridge.stop().has_value());
    // The silent worker never ends by itself, so this waits out the 200 ms grace and the kill.
    bridge.wait_for_stopped_workers();
    EXPECT_TRUE(reaped(second));
  }
  // Once the bridge is gone, its pipes and reader threads must have given back every descriptor
  // they held.
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(SpeechBridgeTest, AStartOrTheEndOfTheAppDuringTheGraceEndsTheOldWorkerAtOnce) {
  write_worker(kSilentWorker);
  const std::size_t descriptors = open_descriptors();
  {
    // A grace far longer than any test: only the start can have ended it.
    SpeechBridge bridge("node", std::chrono::hours(1));
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    const pid_t first = *bridge.snapshot()->worker_pid;
    ASSERT_TRUE(bridge.stop().has_value());
    EXPECT_EQ(bridge.snapshot()->stopping, std::vector<pid_t>{first});

    // Only this start, through end_stopping_workers, can have ended the first worker within the
    // hour-long grace.
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    EXPECT_TRUE(reaped(first));
    EXPECT_TRUE(bridge.snapshot()->stopping.empty());
    const pid_t second = *bridge.snapshot()->worker_pid;

    ASSERT_TRUE(bridge.stop().has_value());
    // The bridge is destroyed while the second worker is in its grace; the destructor calls
    // end_now on it and reaps it, which the descriptor count below checks.
    EXPECT_EQ(bridge.snapshot()->stopping, std::vector<pid_t>{second});
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "the bridge's end killed and reaped the worker in its grace";
}

TEST_F(SpeechBridgeTest, ReadyLineIsEmittedToTheWindowThenToEveryone) {
  write_worker(kReadyThenExitWorker);
  {
    SpeechBridge bridge;
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    ASSERT_TRUE(sink_.wait_for(2));
    ASSERT_TRUE(bridge.stop().has_value());
  }
  auto events = sink_.events();
  ASSERT_EQ(events.size(), 2u);
  // The window label the readers use; each stdout event goes there first and then to everyone.
  EXPECT_EQ(events[0].target, "transcript");
  EXPECT_EQ(events[1].target, "*");
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "speech-transcript");
    EXPECT_EQ(e.payload, kReadyPayload);
  }
}

TEST_F(SpeechBridgeTest, LinesThatAreNotEventsAreLoggedAndNotEmitted) {
  write_worker(R"(
process.stdout.write('{"text":"hi"}\nnot json\r\n{"type":"ready"}\n');
process.exit(0);
)");
  {
    SpeechBridge bridge;
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    // Only the ready line becomes an event, so two events mean every earlier line has been read.
    ASSERT_TRUE(sink_.wait_for(2));
    ASSERT_TRUE(bridge.stop().has_value());
  }
  auto events = sink_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, kReadyPayload);
  auto lines = log_lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), R"(Speech worker output parse error: missing field `type`: {"text":"hi"})"),
      lines.end());
  const auto not_json = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    // The test expects the log line to end in ": not json" although the worker wrote a carriage
    // return before the newline, so that return must not reach the log.
    return l.starts_with("Speech worker output parse error: ") && l.ends_with(": not json");
  });
  EXPECT_NE(not_json, lines.end());
}

TEST_F(SpeechBridgeTest, StderrLineIsOneErrorEventToEveryone) {
  const std::string line = "Error: 10 ABORTED: Stream timed out after receiving no more client requests.";
  // The "\\n" becomes a newline escape inside the single-quoted script string, so the worker
  // writes one stderr line and then stays alive.
  write_worker("process.stderr.write('" + line + "\\n');\nsetInterval(() => {}, 1000);\n");
  {
    SpeechBridge bridge;
    ASSERT_TRUE(bridge.start(paths_, log_, sink_).has_value());
    ASSERT_TRUE(sink_.wait_for(1));
    ASSERT_TRUE(bridge.stop().has_value());
  }  // every reader has ended here
  auto events = sink_.events();
  // A stderr line is emitted only once, to everyone, unlike stdout events.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].event, "speech-transcript");
  EXPECT_EQ(events[0].payload, R"({"eventType":"error","text":null,"isFinal":null,"stability":null,"message":")" +
                                   line + R"(","chunks":null,"bytes":null})");
  auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Speech worker stderr: " + line), lines.end());
}

TEST_F(SpeechBridgeTest, WorkerThatCannotStartIsReported) {
  write_worker(kEchoWorker);
  SpeechBridge bridge("/nonexistent/node");
  auto started = bridge.start(paths_, log_, sink_);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "failed to start speech worker: No such file or directory (os error 2)");
  // A failed spawn returns before the record is touched, so no worker is stored.
  EXPECT_FALSE(bridge.snapshot()->worker_pid.has_value());
}

TEST(SpeechWorkerProtocolTest, StopLineIsOneCompactObject) {
  EXPECT_EQ(kSpeechStopLine, "{\"type\":\"stop\"}\n");
  // ordered_json keeps insertion order, so "data" comes before "type" as the worker expects.
  EXPECT_EQ(speech_audio_line("AAAA"), "{\"data\":\"AAAA\",\"type\":\"audio\"}\n");
}

}  // namespace
}  // namespace velmora
