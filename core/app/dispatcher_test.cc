/*
 * Tests the dispatcher against a small probe table, not the real one. The cases cover argument
 * decoding for each key type, exact name matching, a body's own error text, pool threading and
 * both pool failure paths. Each call waits on a promise that the Reply fulfils, so one helper
 * serves inline and pool commands alike. The context's paths sit in a temp folder, so the voice
 * log written by a failing pool command can be read back.
 */
#include "core/app/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "core/app/headless.h"
#include "core/desktop/headless_shell.h"
#include "core/testing/command_table_fixture.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::NullSink;
using testing::read_file;
using testing::TempDir;

// A small table that exercises every argument type and both classes.
std::vector<CommandSpec> probe_table() {
  std::vector<CommandSpec> table;
  table.push_back(command(
      "probe", Runs::inline_on_caller,
      [](CoreContext&, std::string text, std::optional<std::string> note, std::optional<std::int64_t> count,
         Json details) -> CommandResult {
        // The probe echoes every decoded argument, so each case can check the whole decoding
        // against one JSON string.
        Json out = Json::object();
        out["text"] = text;
        out["note"] = note ? Json(*note) : Json(nullptr);
        out["count"] = count ? Json(*count) : Json(nullptr);
        out["details"] = details;
        return out;
      },
      Arg<std::string>{"text"}, Arg<std::optional<std::string>>{"note"},
      Arg<std::optional<std::int64_t>>{"count"}, Arg<Json>{"details"}));
  table.push_back(command(
      "refuse", Runs::inline_on_caller,
      [](CoreContext&) -> CommandResult { return std::unexpected("failed to do it: because"); }));
  // Answers its own thread id so a test can compare it with the caller's.
  table.push_back(command(
      "which_thread", Runs::pool,
      [](CoreContext&) -> CommandResult {
        std::ostringstream id;
        id << std::this_thread::get_id();
        return id.str();
      }));
  // The two throwing pool bodies differ only in log_task_failure, so the voice log check isolates
  // that flag.
  auto crash_logged = command(
      "crash_logged", Runs::pool, [](CoreContext&) -> CommandResult { throw std::runtime_error("boom"); });
  crash_logged.log_task_failure = true;
  table.push_back(std::move(crash_logged));
  table.push_back(command(
      "crash_quiet", Runs::pool, [](CoreContext&) -> CommandResult { throw std::runtime_error("boom"); }));
  return table;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The Reply may run on a pool thread; future.get blocks until it has run, so the promise
  // captured by reference is still alive when it is set.
  CallOutcome call(std::string_view name, std::string_view args) {
    std::promise<CallOutcome> answered;
    auto future = answered.get_future();
    dispatcher.dispatch(name, Json::parse(args), [&](CallOutcome o) { answered.set_value(std::move(o)); });
    return future.get();
  }

  TempDir dir;
  NullSink sink;
  HeadlessShell shell{sink};
  VoiceShortcutRegistration voice_shortcut;
  SpeechBridge speech;
  // The voice log is rooted at the temp folder, which is where the last test reads voice.log.
  CoreContext context{{dir.path() / "core", dir.path()}, VoiceLog(dir.path(), nullptr), shell, voice_shortcut,
                      speech};
  std::vector<CommandSpec> table = probe_table();
  BlockingPool pool;
  // Declared last, so it is built after the table, context and pool it refers to and destroyed
  // before them.
  Dispatcher dispatcher{table, context, pool};
};

TEST_F(DispatcherTest, ArgumentDecoding) {
  struct Case {
    const char* args;
    CallStatus status;
    const char* expected;  // error text, or the result as compact JSON
  };
  // Extra keys are ignored, and null is accepted for optional keys and for Json. The {"count":"x"}
  // case reports the missing text key even though count also has the wrong type. Type errors name
  // the key, the command and both the value and the expected type.
  const Case cases[] = {
      {R"({"text":"a","details":{"b":1,"a":2}})", CallStatus::ok,
       R"({"text":"a","note":null,"count":null,"details":{"b":1,"a":2}})"},
      {R"({"text":"","note":null,"count":null,"details":null,"extra":[1]})", CallStatus::ok,
       R"({"text":"","note":null,"count":null,"details":null})"},
      {R"({"text":"a","note":"n","count":-3,"details":0.5})", CallStatus::ok,
       R"({"text":"a","note":"n","count":-3,"details":0.5})"},
      {R"({})", CallStatus::invalid_arguments, "command probe missing required key text"},
      {R"({"count":"x"})", CallStatus::invalid_arguments, "command probe missing required key text"},
      {R"({"text":"a"})", CallStatus::invalid_arguments, "command probe missing required key details"},
      {R"({"text":5,"details":1})", CallStatus::invalid_arguments,
       "invalid args `text` for command `probe`: invalid type: integer `5`, expected a string"},
      {R"({"text":null,"details":1})", CallStatus::invalid_arguments,
       "invalid args `text` for command `probe`: invalid type: null, expected a string"},
      {R"({"text":"a","note":true,"details":1})", CallStatus::invalid_arguments,
       "invalid args `note` for command `probe`: invalid type: boolean `true`, expected a string"},
      {R"({"text":"a","count":1.5,"details":1})", CallStatus::invalid_arguments,
       "invalid args `count` for command `probe`: invalid type: floating point `1.5`, expected i64"},
      {R"({"text":"a","count":"3","details":1})", CallStatus::invalid_arguments,
       "invalid args `count` for command `probe`: invalid type: string \"3\", expected i64"},
      {R"({"text":["a"],"details":1})", CallStatus::invalid_arguments,
       "invalid args `text` for command `probe`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    CallOutcome outcome = call("probe", c.args);
    EXPECT_EQ(outcome.status, c.status);
    if (c.status == CallStatus::ok) {
      EXPECT_EQ(compact(outcome.value), c.expected);
    } else {
      EXPECT_EQ(outcome.error, c.expected);
    }
  }
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Different case, a trailing space, an empty name and a prefix all miss, since find compares
  // whole names.
  for (const char* name : {"Probe", "probe ", "", "prob"}) {
    CallOutcome outcome = call(name, "{}");
    EXPECT_EQ(outcome.status, CallStatus::unknown_command) << name;
    EXPECT_EQ(outcome.error, std::string("command ") + name + " not found");
  }
}

TEST_F(DispatcherTest, BodyErrorIsPassedOnUnchanged) {
  CallOutcome outcome = call("refuse", "{}");
  EXPECT_EQ(outcome.status, CallStatus::command_failed);
  EXPECT_EQ(outcome.error, "failed to do it: because");
}

TEST_F(DispatcherTest, PoolCommandsRunOffTheCallingThread) {
  std::ostringstream caller;
  caller << std::this_thread::get_id();
  CallOutcome outcome = call("which_thread", "{}");
  ASSERT_EQ(outcome.status, CallStatus::ok);
  // Thread ids are compared as printed text, the only form that can travel in the JSON result.
  EXPECT_NE(outcome.value.get<std::string>(), caller.str());
}

TEST_F(DispatcherTest, PoolTaskFailureIsReportedAndLoggedOnlyWhereDeclared) {
  CallOutcome logged = call("crash_logged", "{}");
  EXPECT_EQ(logged.status, CallStatus::command_failed);
  EXPECT_EQ(logged.error, "crash_logged task failed: boom");
  CallOutcome quiet = call("crash_quiet", "{}");
  EXPECT_EQ(quiet.error, "crash_quiet task failed: boom");
  // Both failures give the same error text, but only crash_logged writes to voice.log, so the file
  // holds exactly one line.
  EXPECT_EQ(read_file(dir / "voice.log"), "crash_logged task failed: boom\n");
}

}  // namespace
}  // namespace velmora
