/*
 * Drives run_setup, the menu, the delayed force-show and second-launch handling against a
 * FakeShell whose journal records every shell call and log line in order. The StartupTest fixture
 * forces a zero force-show delay, unsets the fixture-run variable, and tracks whether a force-show
 * thread is still pending, so TearDown can wait for it before the shell is destroyed. Order checks
 * strip the "run_on_main" entries, because the thread's hand-over can land anywhere among the main
 * loop's own entries. Tests that build their own shell wait for that thread before the shell goes
 * out of scope.
 */
#include "core/desktop/startup.h"

#include <gtest/gtest.h>

#include "core/desktop/menu_bar.h"
#include "core/desktop/transcript_window.h"
#include "core/testing/test_support.h"
#include "shell/testing/fake_shell.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using shell::KeyCombination;
using shell::testing::FakeShell;
using Lines = std::vector<std::string>;

// The registration expected from the default shortcut, which the journal shows as "control+space".
const KeyCombination kControlSpace{true, false, false, false, "space"};

// The force-show thread hands its work to the main loop at a moment of its
// own; order checks leave that hand-over out.
Lines without_main_loop_hand_over(Lines lines) {
  // std::erase removes every matching entry, not only the first one.
  std::erase(lines, "run_on_main");
  return lines;
}

class StartupTest : public ::testing::Test {
 protected:
  // The delay is forced to zero so the force-show task is queued at once; a force-show is pending
  // only after a successful set-up, because a failing set-up returns before starting the thread.
  std::expected<void, std::string> setup(SetupOptions options = {}) {
    options.force_show_delay = 0ms;
    auto done = run_setup(shell, log, registration, std::move(options));
    force_show_pending = done.has_value();
    return done;
  }
  // Runs the delayed force-show's main-loop task, as the main loop would.
  void finish_force_show() {
    // Blocks until the thread has posted its task; the flag is cleared before the task runs, so
    // TearDown does not wait a second time.
    ASSERT_TRUE(shell.wait_for_main_task());
    force_show_pending = false;
    shell.run_main_tasks();
  }
  void TearDown() override {
    // The thread must be done with the shell before the shell goes.
    if (force_show_pending) {
      EXPECT_TRUE(shell.wait_for_main_task());
    }
  }
  // Counts the emitted "voice-shortcut" events.
  int voice_shortcut_events() {
    int count = 0;
    for (const auto& e : shell.emitted()) count += e.event == "voice-shortcut" ? 1 : 0;
    return count;
  }

  // The variable is unset for the fixture's lifetime, unless a test sets its own ScopedEnv.
  testing::ScopedEnv no_fixture_run{kFixtureRunVariable, std::nullopt};
  testing::TempDir dir;
  FakeShell shell;
  // Members are constructed in declaration order, so dir and shell must come before log, which
  // uses both.
  VoiceLog log{dir.path(), shell.log_echo()};
  VoiceShortcutRegistration registration;
  bool force_show_pending = false;
};

TEST_F(StartupTest, SetupOrder) {
  // With the variable at "1" and a callback given, the fixture-run line lands between window
  // creation and shortcut registration.
  testing::ScopedEnv fixture_run(kFixtureRunVariable, "1");
  SetupOptions options;
  options.start_fixture_run = [this] { log.append("(fixture run started)"); };
  ASSERT_TRUE(setup(std::move(options)));
  // The full order of set-up steps: tray creation, then picture, then tooltip, and later the
  // window calls, followed by the shortcut last.
  EXPECT_EQ(without_main_loop_hand_over(shell.journal()),
            (Lines{
                "log: Velmora Voice started",
                "create_tray velmora-menu",
                "set_tray_picture velmora-menu",
                "set_tray_tooltip velmora-menu Velmora Voice",
                "log: Menu bar icon created",
                "set_regular_activation_policy",
                "log: App uses regular activation policy for fullscreen windows",
                "create_window transcript",
                "show_window transcript",
                "unminimize_window transcript",
                "focus_window transcript",
                "on_close_requested transcript",
                "log: Transcript window created",
                "log: (fixture run started)",
                "register_shortcut control+space",
                "log: Voice shortcut registered: Control + Space",
            }));

  const FakeShell::Tray& tray = shell.trays.at("velmora-menu");
  EXPECT_EQ(tray.picture, menu_bar_picture(MenuBarStatus::idle));
  EXPECT_EQ(tray.tooltip, "Velmora Voice");
  ASSERT_EQ(tray.menu.size(), 3u);
  const std::pair<const char*, const char*> items[] = {
      {"toggle-listening", "Start/Stop Listening"}, {"show-transcript", "Show Transcript"}, {"quit", "Quit"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tray.menu[i].id, items[i].first);
    EXPECT_EQ(tray.menu[i].text, items[i].second);
  }

  const FakeShell::Window& window = shell.windows.at("transcript");
  const shell::WindowAttributes& a = window.attributes;
  EXPECT_EQ(a.label, "transcript");
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.url, "index.html");
  EXPECT_EQ(std::pair(a.width, a.height), std::pair(1180, 760));
  EXPECT_EQ(std::pair(a.min_width, a.min_height), std::pair(820, 520));
  EXPECT_EQ(std::pair(a.x, a.y), std::pair(120, 120));
  EXPECT_EQ(std::pair(a.buttons_x, a.buttons_y), std::pair(20, 25));
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // The default registration is Control + Space.
  EXPECT_EQ(registration.current().value(), kControlSpace);

  // The delayed force-show repeats show, unminimize and focus, and then logs.
  shell.clear_journal();
  finish_force_show();
  EXPECT_EQ(without_main_loop_hand_over(shell.journal()),
            (Lines{"show_window transcript", "unminimize_window transcript", "focus_window transcript",
                   "log: Transcript window force-shown after app startup"}));
}

// The window is created beforehand with only a label, and set-up must reuse it rather than create
// another.
TEST_F(StartupTest, ExistingWindowIsShownAndKept) {
  shell::WindowAttributes earlier;
  earlier.label = "transcript";
  ASSERT_TRUE(shell.create_window(earlier));
  shell.clear_journal();
  ASSERT_TRUE(setup());
  const Lines journal = without_main_loop_hand_over(shell.journal());
  // Seven entries come before the window steps: the start log, three tray calls, the icon log, the
  // policy call and its log. The window part is therefore entries 7 to 11.
  const Lines window_part(journal.begin() + 7, journal.begin() + 12);
  EXPECT_EQ(window_part, (Lines{"show_window transcript", "unminimize_window transcript", "focus_window transcript",
                                "on_close_requested transcript", "log: Transcript window already exists; focused"}));
  // The url is still empty, which shows create_window was not called again.
  EXPECT_EQ(shell.windows.at("transcript").attributes.url, "");
}

// Each case uses a fresh shell and registration so that one failure does not carry over, and a log
// with a null echo.
TEST_F(StartupTest, SetupFailures) {
  struct Case {
    const char* method;
    const char* error;
  };
  const Case cases[] = {
      {"create_tray", "failed to create menu bar icon: no status notifier"},
      {"set_tray_picture", "failed to update menu bar icon: no status notifier"},
      {"set_tray_tooltip", "failed to update menu bar tooltip: no status notifier"},
      {"create_window", "failed to create transcript window: no status notifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    FakeShell fresh;
    VoiceShortcutRegistration fresh_registration;
    fresh.fail(c.method, "no status notifier");
    SetupOptions options;
    options.force_show_delay = 0ms;
    auto done = run_setup(fresh, VoiceLog(dir.path(), nullptr), fresh_registration, std::move(options));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    // Nothing after the failed step: no window shown, no shortcut, no thread.
    EXPECT_EQ(fresh.journal().back().substr(0, std::string_view(c.method).size()), c.method);
    EXPECT_TRUE(fresh.shortcuts.empty());
  }
}

TEST_F(StartupTest, TakenDefaultShortcutStartsWithTheErrorStatus) {
  shell.fail("register_shortcut", "Control+Space is grabbed by another client");
  ASSERT_TRUE(setup());
  const Lines journal = without_main_loop_hand_over(shell.journal());
  // The last four entries: the failed registration, its log line, and the switch to the error
  // picture and tooltip.
  const Lines tail(journal.end() - 4, journal.end());
  EXPECT_EQ(tail, (Lines{
                      "register_shortcut control+space",
                      "log: failed to register global shortcut: Control+Space is grabbed by another client",
                      "set_tray_picture velmora-menu",
                      "set_tray_tooltip velmora-menu Velmora Voice - Error",
                  }));
  EXPECT_EQ(shell.trays.at("velmora-menu").picture, menu_bar_picture(MenuBarStatus::error));
  // Nothing is registered, yet the window is still shown.
  EXPECT_EQ(registration.current().value(), std::nullopt);
  EXPECT_TRUE(shell.windows.at("transcript").visible);

  // The page's later choice goes through normally.
  shell.succeed("register_shortcut");
  EXPECT_EQ(register_voice_shortcut(shell, log, registration, "option-space").value_or(""), "Option + Space");
}

TEST_F(StartupTest, ActivationPolicyFailureIsLoggedNotFatal) {
  shell.fail("set_regular_activation_policy", "not supported");
  ASSERT_TRUE(setup());
  const Lines journal = shell.journal();
  // The failure is logged, and the success line never appears.
  EXPECT_NE(std::ranges::find(journal, "log: failed to set regular activation policy: not supported"), journal.end());
  EXPECT_EQ(std::ranges::find(journal, "log: App uses regular activation policy for fullscreen windows"),
            journal.end());
  EXPECT_TRUE(shell.windows.contains("transcript"));
}

// Only the exact value "1" starts the run; padding, "true", "01", empty and unset do not.
TEST_F(StartupTest, FixtureRunOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool starts;
  };
  const Case cases[] = {
      {"1", true}, {"true", false}, {"01", false}, {"", false}, {" 1", false}, {"1 ", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    testing::ScopedEnv variable(kFixtureRunVariable, c.value);
    FakeShell fresh;
    VoiceShortcutRegistration fresh_registration;
    int started = 0;
    SetupOptions options{.force_show_delay = 0ms, .start_fixture_run = [&started] { ++started; }};
    ASSERT_TRUE(run_setup(fresh, VoiceLog(dir.path(), nullptr), fresh_registration, std::move(options)));
    EXPECT_EQ(started, c.starts ? 1 : 0);
    // Each fresh shell waits for its own force-show thread before it goes out of scope.
    ASSERT_TRUE(fresh.wait_for_main_task());
  }
}

TEST_F(StartupTest, CloseHidesAndShowTranscriptBringsItBack) {
  ASSERT_TRUE(setup());
  finish_force_show();
  shell.clear_journal();
  // Closing hides the window and logs it; the window itself still exists.
  ASSERT_TRUE(shell.request_close("transcript"));
  EXPECT_EQ(shell.journal(),
            (Lines{"hide_window transcript", "log: Transcript window close requested; hiding instead"}));
  EXPECT_FALSE(shell.windows.at("transcript").visible);
  EXPECT_TRUE(shell.windows.contains("transcript"));

  // The window is minimized by hand, to check that show-transcript also unminimizes it.
  shell.windows.at("transcript").minimized = true;
  ASSERT_TRUE(shell.choose_menu_item("velmora-menu", "show-transcript"));
  const FakeShell::Window& window = shell.windows.at("transcript");
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
}

TEST_F(StartupTest, MenuItems) {
  ASSERT_TRUE(setup());
  finish_force_show();
  // No time passes between the two: the menu item is not debounced.
  ASSERT_TRUE(shell.choose_menu_item("velmora-menu", "toggle-listening"));
  ASSERT_TRUE(shell.choose_menu_item("velmora-menu", "toggle-listening"));
  EXPECT_EQ(voice_shortcut_events(), 2);
  // quit_code stays empty until the quit item is chosen, and then it is 0.
  EXPECT_FALSE(shell.quit_code.has_value());
  ASSERT_TRUE(shell.choose_menu_item("velmora-menu", "quit"));
  EXPECT_EQ(shell.quit_code, 0);
}

// Calls start_delayed_force_show directly with no delay, once with and once without the window.
TEST(DelayedForceShow, LogsWhetherTheWindowWasThere) {
  struct Case {
    bool window;
    Lines journal;
  };
  const Case cases[] = {
      {true,
       {"run_on_main", "show_window transcript", "unminimize_window transcript", "focus_window transcript",
        "log: Transcript window force-shown after app startup"}},
      {false, {"run_on_main", "log: Transcript window missing during delayed force-show"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window ? "window present" : "window missing");
    testing::TempDir dir;
    FakeShell shell;
    if (c.window) {
      ASSERT_TRUE(shell.create_window(transcript_window_attributes()));
    }
    shell.clear_journal();
    // The journal holds only "run_on_main" until the main loop runs exactly one task; without a
    // window, that task logs the absence instead.
    start_delayed_force_show(shell, VoiceLog(dir.path(), shell.log_echo()), 0ms);
    ASSERT_TRUE(shell.wait_for_main_task());
    // Nothing touches the window until the main loop runs the task.
    EXPECT_EQ(shell.journal(), Lines{"run_on_main"});
    EXPECT_EQ(shell.run_main_tasks(), 1);
    EXPECT_EQ(shell.journal(), c.journal);
  }
}

TEST_F(StartupTest, SecondaryLaunch) {
  ASSERT_TRUE(setup());
  finish_force_show();
  // The window is hidden by hand, so the launch must show it again.
  shell.windows.at("transcript").visible = false;
  shell.clear_journal();

  const std::vector<std::string> args = {
      "/usr/bin/velmora-voice", "--x", "say \"hi\"", "C:\\tmp", "two\nlines", "esc\x1b"};
  on_secondary_launch(shell, log, "/home/ken/work dir", args);
  EXPECT_EQ(shell.journal(),
            (Lines{"log: Secondary app launch ignored; focusing existing window. cwd=/home/ken/work dir "
                   R"(args=["/usr/bin/velmora-voice", "--x", "say \"hi\"", "C:\\tmp", "two\nlines", "esc\u{1b}"])",
                   "show_window transcript", "unminimize_window transcript", "focus_window transcript"}));
  EXPECT_TRUE(shell.windows.at("transcript").visible);
}

TEST_F(StartupTest, SecondaryLaunchWithToggleListening) {
  ASSERT_TRUE(setup());
  finish_force_show();
  shell.windows.at("transcript").visible = false;
  shell.clear_journal();
  const std::vector<std::string> args = {"velmora-voice", "--toggle-listening"};
  // Twice at once: like the menu item, never debounced.
  on_secondary_launch(shell, log, "/", args);
  on_secondary_launch(shell, log, "/", args);
  const Lines once = {
      R"(log: Secondary app launch ignored; focusing existing window. cwd=/ args=["velmora-voice", "--toggle-listening"])",
      "log: Voice shortcut pressed", "emit_all voice-shortcut true"};
  Lines twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(shell.journal(), twice);
  EXPECT_FALSE(shell.windows.at("transcript").visible);
}

TEST(QuotedList, Edges) {
  // An empty span gives "[]".
  EXPECT_EQ(quoted_list({}), "[]");
  const std::vector<std::string> one = {""};
  EXPECT_EQ(quoted_list(one), R"([""])");
  const std::vector<std::string> others = {"音声", "tab\there", std::string("nul\0x", 5), "del\x7f"};
  EXPECT_EQ(quoted_list(others), R"(["音声", "tab\there", "nul\0x", "del\u{7f}"])");
}

}  // namespace
}  // namespace velmora
