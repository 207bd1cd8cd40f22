/*
 * Tests VoiceLog against a temporary project directory with console echo turned off. The tests
 * check that lines are written in order, including an empty line and Japanese text. They check
 * that logged_error both returns and records "context: cause". They also check that a missing
 * directory is neither created nor fatal, and that four threads appending at once never split or
 * mix a line.
 */
#include "core/log/voice_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(VoiceLog, AppendsOneLinePerMessageAndCreatesTheFile) {
  TempDir dir;
  VoiceLog log(dir.path(), nullptr);
  log.append("Velmora Voice started");
  // An empty message still yields one line, just "\n".
  log.append("");
  log.append("日本語の行");
  EXPECT_EQ(read_file(dir / "voice.log"), "Velmora Voice started\n\n日本語の行\n");
}

TEST(VoiceLog, LoggedErrorJoinsContextAndCauseAndLogsIt) {
  TempDir dir;
  VoiceLog log(dir.path(), nullptr);
  EXPECT_EQ(log.logged_error("extract_todos task failed", "boom"), "extract_todos task failed: boom");
  EXPECT_EQ(read_file(dir / "voice.log"), "extract_todos task failed: boom\n");
}

TEST(VoiceLog, WriteFailureIsIgnored) {
  TempDir dir;
  VoiceLog log(dir / "missing-folder", nullptr);
  // The parent folder does not exist, so open fails and append returns quietly.
  log.append("nobody hears this");  // must neither throw nor crash
  // append never creates directories.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

TEST(VoiceLog, ConcurrentLinesStayWhole) {
  TempDir dir;
  VoiceLog log(dir.path(), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes 200 lines of 100 copies of its own letter.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.append(std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(read_file(dir / "voice.log"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.size(), 100u);
    // A line containing more than one letter would mean two appends were interleaved.
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "interleaved line: " << line;
  }
  // 4 threads × 200 lines gives 800, so no line was lost.
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace velmora
