/*
 * Drives register_voice_shortcut and send_voice_shortcut_event against a FakeShell. The shell
 * records each call in a journal, holds the registered shortcuts with their handlers, and lets a
 * test press keys or make a named call fail. A ManualClock given to the registration makes
 * debounce timing exact, because time moves only when a test calls advance. Tests check the
 * returned label or error, the recorded combination, the shell's shortcut list and how many
 * voice-shortcut events were emitted.
 */
#include "core/desktop/voice_shortcut.h"

#include <gtest/gtest.h>

#include "core/desktop/transcript_window.h"
#include "core/testing/test_support.h"
#include "shell/testing/fake_shell.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using shell::KeyCombination;
using shell::KeyState;
using shell::testing::FakeShell;
using Lines = std::vector<std::string>;

// Time stands still until advance is called, so every press lands at an exact offset from
// registration.
class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  // Starts one hour after the clock's zero, which leaves room for the debounce record's start one
  // second before registration.
  TimePoint now_{std::chrono::hours(1)};
};

// Modifier order is control, alt, shift, super. These must equal the combinations
// find_voice_shortcut returns for the matching identifiers.
const KeyCombination kControlSpace{true, false, false, false, "space"};
const KeyCombination kOptionSpace{false, true, false, false, "space"};
const KeyCombination kCommandSpace{false, false, false, true, "space"};

class VoiceShortcutTest : public ::testing::Test {
 protected:
  std::expected<std::string, std::string> set(std::string_view id) {
    // Always uses the fixture's shell, log and registration, so state carries over between calls
    // within one test.
    return register_voice_shortcut(shell, log, registration, id);
  }
  // Marks the test failed when the registration's lock cannot be taken, and then returns none.
  std::optional<KeyCombination> recorded() {
    auto current = registration.current();
    EXPECT_TRUE(current.has_value());
    return current.value_or(std::nullopt);
  }
  int voice_shortcut_events() {
    int count = 0;
    for (const auto& e : shell.emitted()) {
      if (e.event == "voice-shortcut") ++count;
    }
    return count;
  }

  testing::TempDir dir;
  FakeShell shell;
  // The log echoes into the shell's journal, which is why "log: ..." lines appear there among the
  // shell calls.
  VoiceLog log{dir.path(), shell.log_echo()};
  ManualClock clock;
  // Declared after clock, so the clock it refers to is constructed first and destroyed last.
  VoiceShortcutRegistration registration{clock};
};

TEST_F(VoiceShortcutTest, TheFourShortcuts) {
  struct Case {
    const char* id;
    KeyCombination keys;
    const char* label;
  };
  const Case cases[] = {
      {"option-space", kOptionSpace, "Option + Space"},
      {"command-shift-space", {false, false, true, true, "space"}, "Command + Shift + Space"},
      {"control-space", kControlSpace, "Control + Space"},
      {"command-space", kCommandSpace, "Command + Space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Only the journal is cleared between cases. A shortcut list of size one therefore shows that
    // each case replaced the one before.
    shell.clear_journal();
    auto label = set(c.id);
    ASSERT_TRUE(label.has_value()) << label.error();
    EXPECT_EQ(*label, c.label);
    EXPECT_EQ(recorded(), c.keys);
    ASSERT_EQ(shell.shortcuts.size(), 1u);
    EXPECT_EQ(shell.shortcuts[0].first, c.keys);
    EXPECT_EQ(shell.journal().back(), std::string("log: Voice shortcut registered: ") + c.label);
  }
}

TEST_F(VoiceShortcutTest, UnsupportedIdentifierChangesNothing) {
  ASSERT_TRUE(set("option-space"));
  shell.clear_journal();
  // Identifiers must match whole and with the same case. A different case, separator or trailing
  // space, an alias, and the empty string all fail.
  for (const char* id : {"Control-Space", "control_space", "control-space ", "ctrl-space", ""}) {
    SCOPED_TRACE(id);
    auto label = set(id);
    ASSERT_FALSE(label.has_value());
    EXPECT_EQ(label.error(), std::string("unsupported voice shortcut: ") + id);
  }
  // An empty journal shows that none of these attempts reached the shell or the log.
  EXPECT_TRUE(shell.journal().empty());
  EXPECT_EQ(recorded(), kOptionSpace);
  ASSERT_EQ(shell.shortcuts.size(), 1u);
  // The old shortcut still fires, because the first press after a registration always passes the
  // debounce.
  EXPECT_TRUE(shell.key(kOptionSpace, KeyState::pressed));
  EXPECT_EQ(voice_shortcut_events(), 1);
}

TEST_F(VoiceShortcutTest, ReplacingUnregistersThePreviousFirst) {
  ASSERT_TRUE(set("control-space"));
  ASSERT_TRUE(set("command-space"));
  // The unregister comes before the register, so the two combinations are never held at the same
  // time.
  EXPECT_EQ(shell.journal(), (Lines{
                                 "register_shortcut control+space",
                                 "log: Voice shortcut registered: Control + Space",
                                 "unregister_shortcut control+space",
                                 "register_shortcut super+space",
                                 "log: Voice shortcut registered: Command + Space",
                             }));
  EXPECT_EQ(recorded(), kCommandSpace);
  EXPECT_FALSE(shell.key(kControlSpace, KeyState::pressed));
}

TEST_F(VoiceShortcutTest, RegisteringTheSameShortcutAgainStartsAFreshDebounce) {
  ASSERT_TRUE(set("control-space"));
  shell.key(kControlSpace, KeyState::pressed);
  clock.advance(100ms);
  // Re-registering creates a new debounce record dated one second back. So the press 100 ms after
  // the first one still emits.
  ASSERT_TRUE(set("control-space"));
  shell.key(kControlSpace, KeyState::pressed);
  EXPECT_EQ(voice_shortcut_events(), 2);
  EXPECT_EQ(shell.shortcuts.size(), 1u);
}

// Another program holds the chosen combination: the old one is released, none
// is active, and the next choice registers and works.
TEST_F(VoiceShortcutTest, AfterAFailedRegistrationTheNextChoiceWorks) {
  ASSERT_TRUE(set("option-space"));
  // Only register_shortcut fails here. The unregister succeeds, so option-space is already
  // released when the new registration fails.
  shell.fail("register_shortcut", "<Ctrl>space could not be grabbed; another application may be using it");
  auto label = set("control-space");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error(),
            "failed to register global shortcut: <Ctrl>space could not be grabbed; another application may be using it");
  EXPECT_TRUE(shell.shortcuts.empty()) << "the old combination is released";
  // With nothing recorded, the next set skips the unregister step.
  EXPECT_EQ(recorded(), std::nullopt);

  shell.succeed("register_shortcut");
  // The second choice must unregister the first, which shows the record is accurate again after
  // the failure.
  for (const char* id : {"command-space", "option-space"}) {
    SCOPED_TRACE(id);
    auto next = set(id);
    ASSERT_TRUE(next.has_value()) << next.error();
  }
  EXPECT_EQ(recorded(), kOptionSpace);
  ASSERT_EQ(shell.shortcuts.size(), 1u);
  EXPECT_FALSE(shell.key(kCommandSpace, KeyState::pressed)) << "the one before is released";
  EXPECT_TRUE(shell.key(kOptionSpace, KeyState::pressed));
  EXPECT_EQ(voice_shortcut_events(), 1);
}

TEST_F(VoiceShortcutTest, AFailedFirstRegistrationLeavesNothingToUnregister) {
  shell.fail("register_shortcut", "no display");
  ASSERT_FALSE(set("control-space"));
  shell.succeed("register_shortcut");
  shell.clear_journal();
  ASSERT_TRUE(set("control-space"));
  // The journal's first entry is the register call, which shows nothing was unregistered first.
  EXPECT_EQ(shell.journal().front(), "register_shortcut control+space");
}

TEST_F(VoiceShortcutTest, FailedUnregistrationKeepsThePreviousShortcut) {
  ASSERT_TRUE(set("option-space"));
  shell.fail("unregister_shortcut", "no connection");
  auto label = set("control-space");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error(), "failed to unregister previous shortcut: no connection");
  // The unregister failed before the record was cleared, so both the record and the shell keep
  // option-space.
  EXPECT_EQ(recorded(), kOptionSpace);
  ASSERT_EQ(shell.shortcuts.size(), 1u);
  EXPECT_EQ(shell.shortcuts[0].first, kOptionSpace);
}

TEST_F(VoiceShortcutTest, PressDebounce) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> presses;  // after registration
    int events;
  };
  // A press is accepted when at least 800 ms have passed since the last accepted press, and
  // exactly 800 ms counts. A dropped press leaves last_accepted unchanged, so in the case 0, 500,
  // 900 the press at 900 is measured from 0 and passes. In the case 0, 400, 800, 1200, 1600, the
  // presses at 0, 800 and 1600 pass, giving 3 events.
  const Case cases[] = {
      {"first press right at registration", {0ms}, 1},
      {"500 ms apart", {0ms, 500ms}, 1},
      {"800 ms apart", {0ms, 800ms}, 2},
      {"799 ms apart", {0ms, 799ms}, 1},
      {"a dropped press does not restart the wait", {0ms, 500ms, 900ms}, 2},
      {"steady 400 ms presses", {0ms, 400ms, 800ms, 1200ms, 1600ms}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shell, log, clock and registration per case keep one case's presses out of another's
    // debounce.
    FakeShell fresh;
    VoiceLog fresh_log(dir.path(), nullptr);
    ManualClock time;
    VoiceShortcutRegistration fresh_registration(time);
    ASSERT_TRUE(register_voice_shortcut(fresh, fresh_log, fresh_registration, "control-space"));
    std::chrono::milliseconds at = 0ms;
    for (auto press : c.presses) {
      // The clock advances by the gap since the previous press, so the listed times are offsets
      // from registration.
      time.advance(press - at);
      at = press;
      fresh.key(kControlSpace, KeyState::pressed);
    }
    EXPECT_EQ(fresh.emitted().size(), static_cast<std::size_t>(c.events));
  }
}

TEST_F(VoiceShortcutTest, ReleasesAreIgnored) {
  ASSERT_TRUE(set("control-space"));
  shell.key(kControlSpace, KeyState::released);
  EXPECT_EQ(voice_shortcut_events(), 0);
  shell.key(kControlSpace, KeyState::pressed);
  clock.advance(900ms);
  // This release comes 900 ms after the press and would pass the debounce if it counted, yet it
  // emits nothing.
  shell.key(kControlSpace, KeyState::released);
  EXPECT_EQ(voice_shortcut_events(), 1);
  // A release does not count as a press for the debounce either.
  shell.key(kControlSpace, KeyState::pressed);
  EXPECT_EQ(voice_shortcut_events(), 2);
}

TEST_F(VoiceShortcutTest, AcceptedPressSendsTheEventWithoutShowingTheWindow) {
  struct Case {
    const char* name;
    bool window;
    Lines journal;
  };
  const Case cases[] = {
      {"window present", true, {"log: Voice shortcut pressed", "emit_all voice-shortcut true"}},
      {"window missing",
       false,
       {"log: Voice shortcut pressed", "log: Transcript window missing; shortcut event cannot be delivered",
        "emit_all voice-shortcut true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell fresh;
    VoiceLog fresh_log(dir.path(), fresh.log_echo());
    if (c.window) {
      // The window is created only so that window_exists reports it. In both cases the event is
      // still emitted.
      ASSERT_TRUE(fresh.create_window(transcript_window_attributes()));
    }
    fresh.clear_journal();
    send_voice_shortcut_event(fresh, fresh_log);
    EXPECT_EQ(fresh.journal(), c.journal);
    ASSERT_EQ(fresh.emitted().size(), 1u);
    // The fake records the emission to every listener as target "*".
    EXPECT_EQ(fresh.emitted()[0].target, "*");
    EXPECT_EQ(fresh.emitted()[0].payload, true);
  }
}

TEST_F(VoiceShortcutTest, EmissionFailureIsIgnored) {
  // The failing emit still appears in the journal, and the press is still written to voice.log.
  shell.fail("emit_all", "page gone");
  send_voice_shortcut_event(shell, log);
  EXPECT_EQ(shell.journal().back(), "emit_all voice-shortcut true");
  EXPECT_NE(testing::read_file(dir / "voice.log").find("Voice shortcut pressed\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora
