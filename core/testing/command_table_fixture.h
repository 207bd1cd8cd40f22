#pragma once
// A fixture for tests of command-table rows: calls a command by name with JSON
// arguments the way the dispatcher does, in a fresh working folder with a
// headless shell whose events go nowhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/app/command_table.h"
#include "core/desktop/headless_shell.h"
#include "core/testing/test_support.h"

namespace velmora::testing {

// An event sink that drops every event.
class NullSink final : public EventSink {
 public:
  std::expected<void, std::string> emit_to(std::string_view, std::string_view, const Json&) override { return {}; }
  std::expected<void, std::string> emit_all(std::string_view, const Json&) override { return {}; }
};

class CommandTableTest : public ::testing::Test {
 protected:
  // Binds the row named `name` to `args` and runs it.
  CommandResult call_json(std::string_view name, const Json& args) {
    auto table = command_table();
    auto spec = std::find_if(table.begin(), table.end(), [&](const CommandSpec& s) { return s.name == name; });
    EXPECT_NE(spec, table.end()) << name;
    if (spec == table.end()) return std::unexpected(std::string("no such command"));
    auto bound = spec->bind(args, context_);
    if (!bound) return std::unexpected(bound.error());
    return (*bound)();
  }
  // The same with the arguments as JSON text.
  CommandResult call(std::string_view name, std::string_view args) { return call_json(name, Json::parse(args)); }

  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  NullSink sink_;
  HeadlessShell shell_{sink_};
  VoiceShortcutRegistration voice_shortcut_;
  SpeechBridge speech_;
  CoreContext context_{
      {dir_.path() / "core", dir_.path()}, VoiceLog(dir_.path(), nullptr), shell_, voice_shortcut_, speech_};
};

}  // namespace velmora::testing
