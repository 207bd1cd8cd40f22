/*
 * Tests for find_wav_data_chunk, transcript_fixture_enabled and run_transcript_fixture. The WAV
 * tests build RIFF files in memory from little-endian chunks. The run tests use a temporary
 * project whose worker script is a node program that records every stdin line to received.txt and
 * answers the stop line with an "ended" event. They check the slicing of the data body, the events
 * sent to the sink, the log lines and the error text of each failing step.
 */
#include "core/speech/fixture_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "core/speech/base64.h"
#include "core/speech/recording_sink_test_util.h"
#include "core/testing/test_support.h"
#include "nlohmann/json.hpp"

namespace velmora {
namespace {

using testing::RecordingSink;
using testing::TempDir;

// Little-endian, lowest byte first: 16000 = 0x3E80 becomes the bytes 0x80, 0x3E, 0, 0.
std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// One chunk: identifier, size, body and, for an odd size, the pad byte.
std::string chunk(std::string_view id, std::string_view body, bool pad = true) {
  // The size field counts the body without its pad byte. "abc" gives size 3 and, padded, 4 + 4 + 3
  // + 1 = 12 bytes.
  std::string out = std::string(id) + le32(static_cast<std::uint32_t>(body.size())) + std::string(body);
  if (pad && body.size() % 2 == 1) out.push_back('\0');
  return out;
}

// The RIFF size counts the form type and the chunks but not the 8-byte header, so an empty chunk
// list gives 4.
std::string riff(std::string_view chunks, std::string_view magic = "RIFF", std::string_view form = "WAVE") {
  return std::string(magic) + le32(static_cast<std::uint32_t>(4 + chunks.size())) + std::string(form) +
         std::string(chunks);
}

std::string fmt_chunk() {
  // PCM, mono, 16,000 Hz, 32,000 bytes/s, block 2, 16 bits.
  return chunk("fmt ",
               std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) + std::string("\x02\x00\x10\x00", 4));
}

// Bytes repeat every 251. Since 3,200 is not a multiple of 251, a slice sent from a wrong
// 3,200-byte offset would not compare equal.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

TEST(WavDataChunkTest, FindsTheFirstDataChunkInsideTheFile) {
  struct Case {
    std::string_view name;
    std::string file;
    std::string data;
  };
  // A missing pad byte is accepted only after a data chunk at the end of the file. When two data
  // chunks appear, the first one wins.
  const Case cases[] = {
      {"format then data", riff(fmt_chunk() + chunk("data", "abcd")), "abcd"},
      {"empty data chunk", riff(fmt_chunk() + chunk("data", "")), ""},
      {"odd LIST chunk with its pad byte before data", riff(chunk("LIST", "abc") + chunk("data", "wxyz")), "wxyz"},
      {"odd data chunk at the end without pad byte", riff(chunk("data", "abc", false)), "abc"},
      {"first of two data chunks", riff(chunk("data", "1") + chunk("data", "22")), "1"},
      {"unknown chunks are skipped", riff(chunk("JUNK", std::string(28, '\0')) + chunk("data", "ok")), "ok"},
      {"bytes after the data chunk", riff(chunk("data", "ab") + "trailing"), "ab"},
  };
  for (const auto& c : cases) {
    auto data = find_wav_data_chunk(c.file);
    ASSERT_TRUE(data.has_value()) << "case " << c.name;
    EXPECT_EQ(*data, c.data) << "case " << c.name;
  }
}

TEST(WavDataChunkTest, RefusesFilesWithoutAReadableDataChunk) {
  // The largest 32-bit size with just two body bytes present must be refused, not read.
  std::string huge = riff("data" + le32(0xffffffffu) + "ab");
  struct Case {
    std::string_view name;
    std::string file;
  };
  // The odd LIST without its pad byte shifts the next chunk header by one byte, so no data chunk
  // is found.
  const Case cases[] = {
      {"empty file", ""},
      {"shorter than the header", std::string("RIFF\0\0\0\0WAV", 11)},
      {"big-endian RIFX", riff(fmt_chunk() + chunk("data", "abcd"), "RIFX")},
      {"not WAVE", riff(chunk("data", "abcd"), "RIFF", "AVI ")},
      {"no chunks", riff("")},
      {"no data chunk", riff(fmt_chunk())},
      {"data body past the end", riff("data" + le32(10) + "abcd")},
      {"size beyond any file", huge},
      {"chunk header cut short", riff(fmt_chunk() + "dat")},
      {"LIST body past the end before data", riff("LIST" + le32(100) + chunk("data", "ab"))},
      {"odd LIST read without its pad byte", riff(chunk("LIST", "abc", false) + chunk("data", "wxyz"))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(find_wav_data_chunk(c.file).has_value()) << "case " << c.name;
  }
}

TEST(WavDataChunkTest, CommittedFixtureIsSixteenKilohertzMonoPcm) {
  const std::filesystem::path fixture =
      std::filesystem::path(VELMORA_SOURCE_DIR) / "test/fixtures/sample-ja-16k-mono.wav";
  // The committed file is read from the source tree, not from the temporary project.
  const std::string file = testing::read_file(fixture);
  auto data = find_wav_data_chunk(file);
  ASSERT_TRUE(data.has_value());
  // 32,000 bytes are one second at 16 kHz, 16-bit mono; an even size means whole samples.
  EXPECT_GE(data->size(), 32000u);  // at least a second of audio
  EXPECT_EQ(data->size() % 2, 0u);
  const std::size_t fmt = file.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  // Offsets count from the "fmt " identifier: its body starts 8 bytes later, the sample rate at 12
  // and the bits per sample at 22.
  EXPECT_EQ(file.substr(fmt + 8, 4), std::string("\x01\x00\x01\x00", 4));  // PCM, mono
  EXPECT_EQ(file.substr(fmt + 12, 4), le32(16000));
  EXPECT_EQ(file.substr(fmt + 22, 2), std::string("\x10\x00", 2));  // 16 bits
}

TEST(TranscriptFixtureEnabledTest, OnlyTheExactValueOneEnablesTheRun) {
  // Only the exact string "1" enables the run; nullopt stands for an unset variable.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {"true", false}, {"01", false}, {"", false}, {" 1", false}, {std::nullopt, false},
  };
  for (const auto& [value, enabled] : cases) {
    testing::ScopedEnv env("RUN_TRANSCRIPT_FIXTURE_TEST", value);
    EXPECT_EQ(transcript_fixture_enabled(), enabled) << "case " << value.value_or("(unset)");
  }
}

// Writes every stdin line to received.txt; on the stop line it reports
// "ended" and exits by itself. It also prints one line that is no event and
// one stderr line.
constexpr std::string_view kRecordingWorker = R"(
import fs from 'node:fs';
import readline from 'node:readline';
process.stdout.write('not an event\n');
process.stderr.write('warming up\n');
const received = [];
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  received.push(line);
  if (JSON.parse(line).type === 'stop') {
    fs.writeFileSync('received.txt', received.join('\n') + '\n');
    process.stdout.write('{"type":"ended"}\n');
    process.exit(0);
  }
});
)";

// dir_ is declared before paths_ and log_, and members are initialised in declaration order, so
// the directory exists when they are built from it.
class FixtureRunTest : public ::testing::Test {
 protected:
  FixtureRunTest() : paths_{dir_.path() / "core", dir_.path()}, log_(dir_.path(), nullptr) {
    // The worker script goes where the run looks for it under the project directory, replacing the
    // real worker.
    testing::write_file(dir_ / "scripts/speech-streaming-worker.mjs", kRecordingWorker);
  }

  std::filesystem::path fixture() const { return dir_ / "test/fixtures/sample-ja-16k-mono.wav"; }

  std::vector<std::string> lines_of(const std::filesystem::path& file) const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Decoded sizes of the audio lines the worker received, and whether the
  // stop line came last.
  std::vector<std::string> received_audio() const {
    std::vector<std::string> audio;
    auto lines = lines_of(dir_ / "received.txt");
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return audio;
    // The stop line must come last; every line before it must be an audio line.
    EXPECT_EQ(lines.back(), R"({"type":"stop"})");
    lines.pop_back();
    for (const auto& line : lines) {
      auto json = nlohmann::ordered_json::parse(line);
      // ordered_json keeps key order, so this checks that "data" is written before "type".
      EXPECT_EQ(json.begin().key(), "data");
      EXPECT_EQ(json["type"], "audio");
      audio.push_back(*decode_base64(json["data"].get<std::string>()));
    }
    return audio;
  }

  TempDir dir_;
  ProjectPaths paths_;
  VoiceLog log_;
  RecordingSink sink_;
};

TEST_F(FixtureRunTest, SendsTheDataBodyIn3200ByteSlicesThenTheStopLine) {
  // 6,401 = 2 × 3,200 + 1, which gives three slices. The odd LIST chunk before the data checks
  // that its pad byte is skipped.
  const std::string body = pattern(6401);
  testing::write_file(fixture(), riff(fmt_chunk() + chunk("LIST", "odd") + chunk("data", body)));
  {
    // The inner scope destroys the FixtureWorker, which waits for the worker and its readers
    // before received.txt is read.
    auto run = run_transcript_fixture(paths_, log_, sink_, FixturePacing{{}, {}});
    ASSERT_TRUE(run.has_value()) << run.error();
  }  // waits for the worker and its readers

  auto audio = received_audio();
  ASSERT_EQ(audio.size(), 3u);
  EXPECT_EQ(audio[0], body.substr(0, 3200));
  EXPECT_EQ(audio[1], body.substr(3200, 3200));
  EXPECT_EQ(audio[2], body.substr(6400));

  auto events = sink_.events();
  // Three events are expected. "ended" is sent twice, once to the "transcript" window and once to
  // all. The stderr line is sent as an error event to all. The "not an event" line produces only a
  // log line.
  ASSERT_EQ(events.size(), 3u);
  const std::string ended =
      R"({"eventType":"ended","text":null,"isFinal":null,"stability":null,"message":null,"chunks":null,"bytes":null})";
  const std::string warming =
      R"({"eventType":"error","text":null,"isFinal":null,"stability":null,"message":"warming up","chunks":null,"bytes":null})";
  int ended_to_window = 0, ended_to_all = 0, errors = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "speech-transcript");
    if (e.payload == ended) (e.target == "transcript" ? ended_to_window : ended_to_all)++;
    if (e.payload == warming && e.target == "*") ++errors;
  }
  EXPECT_EQ(ended_to_window, 1);
  EXPECT_EQ(ended_to_all, 1);
  EXPECT_EQ(errors, 1);

  auto lines = lines_of(dir_ / "voice.log");
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The first log line reports the size of the data body, not of the file.
  EXPECT_EQ(lines.front(), "Transcript fixture test started: " + fixture().string() + " (6401 audio bytes)");
  EXPECT_TRUE(has("Speech worker event: ended"));
  EXPECT_TRUE(has("Fixture speech worker stderr: warming up"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Fixture speech worker output parse error: ") && l.ends_with(": not an event");
  }));
  EXPECT_TRUE(has("Transcript fixture test worker exited"));
}

TEST_F(FixtureRunTest, EmptyDataChunkSendsOnlyTheStopLine) {
  testing::write_file(fixture(), riff(fmt_chunk() + chunk("data", "")));
  {
    auto run = run_transcript_fixture(paths_, log_, sink_, FixturePacing{{}, {}});
    ASSERT_TRUE(run.has_value()) << run.error();
  }
  // No audio lines were sent, only the stop line.
  EXPECT_TRUE(received_audio().empty());
  EXPECT_EQ(lines_of(dir_ / "voice.log").front(),
            "Transcript fixture test started: " + fixture().string() + " (0 audio bytes)");
}

TEST_F(FixtureRunTest, FailuresNameTheirStep) {
  const std::string path = fixture().string();
  struct Case {
    std::string_view name;
    std::optional<std::string> file;  // nullopt: no fixture file
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"missing fixture", std::nullopt, "node",
       "failed to read fixture " + path + ": No such file or directory (os error 2)"},
      {"RIFX file", riff(fmt_chunk() + chunk("data", "abcd"), "RIFX"), "node",
       "fixture does not look like a PCM WAV file with a data chunk: " + path},
      {"truncated data chunk", riff(fmt_chunk() + "data" + le32(64000) + "ab"), "node",
       "fixture does not look like a PCM WAV file with a data chunk: " + path},
      {"worker cannot start", riff(chunk("data", "abcd")), "/nonexistent/node",
       "failed to start fixture speech worker: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // Removing the file first makes the missing-fixture case truly missing and gives each later
    // case a fresh file.
    std::filesystem::remove(fixture());
    if (c.file) testing::write_file(fixture(), *c.file);
    auto run = run_transcript_fixture(paths_, log_, sink_, FixturePacing{{}, {}}, c.program);
    ASSERT_FALSE(run.has_value()) << "case " << c.name;
    EXPECT_EQ(run.error(), c.error) << "case " << c.name;
  }
}

TEST_F(FixtureRunTest, WorkerThatStopsReadingEndsTheRunWithAWriteError) {
  // The worker exits without reading anything from stdin.
  testing::write_file(dir_ / "scripts/speech-streaming-worker.mjs", "process.exit(0);\n");
  // Far more than a pipe holds, so a write must meet the closed pipe.
  testing::write_file(fixture(), riff(chunk("data", pattern(1 << 20))));
  auto run = run_transcript_fixture(paths_, log_, sink_, FixturePacing{{}, {}});
  ASSERT_FALSE(run.has_value());
  // The write that meets the closed pipe returns this error and ends the run, without sending the
  // stop line.
  EXPECT_EQ(run.error(), "failed to write fixture audio: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace velmora
