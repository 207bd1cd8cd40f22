/*
 * Checks the exact lines each logging command appends to voice.log. The cases include an empty
 * transcript, Japanese text, keys sorted inside nested objects and inside objects within arrays,
 * and a detail value that is a bare string.
 */
#include "core/log/log_commands.h"

#include <gtest/gtest.h>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using nlohmann::ordered_json;
using testing::read_file;
using testing::TempDir;

TEST(LogCommands, EachCommandWritesItsLine) {
  TempDir dir;
  VoiceLog log(dir.path(), nullptr);
  log_transcript(log, "");
  log_transcript(log, "明日までに資料を作る");
  log_voice_event(log, "speech stream ready");
  EXPECT_EQ(read_file(dir / "voice.log"), "Transcript: \nTranscript: 明日までに資料を作る\nspeech stream ready\n");
}

TEST(LogCommands, OAuthDetailsAreCompactWithKeysSortedAtEveryDepth) {
  TempDir dir;
  VoiceLog log(dir.path(), nullptr);
  oauth_debug_log(log, "x", ordered_json::parse(R"({"b":1,"a":[true,null]})"));
  // "B" comes before "z" because uppercase letters have lower byte values.
  oauth_debug_log(log, "nested", ordered_json::parse(R"({"z":{"y":2,"x":[{"d":1,"c":"é"}]},"B":0.5})"));
  // A non-object detail is dumped as a quoted JSON string.
  oauth_debug_log(log, "plain", "just text");
  EXPECT_EQ(read_file(dir / "voice.log"),
            "OAuth debug x: {\"a\":[true,null],\"b\":1}\n"
            "OAuth debug nested: {\"B\":0.5,\"z\":{\"x\":[{\"c\":\"é\",\"d\":1}],\"y\":2}}\n"
            "OAuth debug plain: \"just text\"\n");
}

}  // namespace
}  // namespace velmora
