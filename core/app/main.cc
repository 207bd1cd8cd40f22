// velmora-voice: the desktop assistant's native core.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/command_table.h"
#include "core/app/dispatcher.h"
#include "core/app/headless.h"
#include "core/build_config.h"
#include "core/desktop/headless_shell.h"
#include "core/desktop/startup.h"
#include "core/desktop/voice_shortcut.h"
#include "core/env/project.h"
#include "core/speech/fixture_run.h"
#include "core/speech/speech_bridge.h"
#include "shell/gtk/gtk_shell.h"

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  velmora-voice                                start the desktop app (one per session)\n"
    "  velmora-voice --toggle-listening             start or stop listening in the running app\n"
    "  velmora-voice --automation                   start the desktop app for WebKitWebDriver\n"
    "  velmora-voice call <command> [<json-args>]   run one command and print its result\n"
    "  velmora-voice --stdio                        answer JSON requests, one per line\n"
    "  velmora-voice --version | --help\n"
    "\n"
    "call: the result is printed as compact JSON on stdout (exit 0); a command's own\n"
    "error goes to stderr (exit 1); an unknown command or bad arguments exit 2.\n"
    "--stdio: each input line {\"id\":N,\"cmd\":\"name\",\"args\":{...}} is answered with\n"
    "{\"id\":N,\"ok\":true,\"value\":...} or {\"id\":N,\"ok\":false,\"error\":\"...\"}; events\n"
    "appear as {\"event\":\"name\",\"payload\":...}. End of input ends the process.\n"
    "\n"
    "Diagnostics go to stderr and to voice.log in the project directory.\n";

void print_commands(std::FILE* out) {
  std::fputs("\nCommands:\n", out);
  for (const auto& spec : velmora::command_table()) {
    std::string line = "  " + std::string(spec.name);
    for (auto key : spec.arg_keys) line.append(" ").append(key);
    if (spec.runs == velmora::Runs::pool) line.append("   (pool)");
    std::fprintf(out, "%s\n", line.c_str());
  }
}

constexpr std::string_view kAutomationArg = "--automation";

// The desktop app starts with no arguments, or with --automation (WebDriver
// drives the page) and --toggle-listening (a second launch that hands a
// voice-shortcut press to the running app).
bool is_desktop_launch(std::span<char*> args) {
  for (std::string_view arg : args) {
    if (arg != kAutomationArg && arg != velmora::kToggleListeningArg) return false;
  }
  return true;
}

// The desktop app, wired in start-up order: the application with its URL
// opener, the shared state, the single-instance hand-over, the shortcut
// facility (inside the shell), the command dispatcher and the setup step; then
// the main loop until "Quit". Returns the exit code.
int run_desktop(int argc, char** argv, const velmora::ProjectPaths& paths) {
  using namespace velmora;
  shell::gtk::mark_startup("main");
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc - 1));
  bool automation = std::ranges::any_of(args, [](std::string_view arg) { return arg == kAutomationArg; });
  shell::gtk::GtkShell shell({.automation = automation});
  SpeechBridge speech;
  VoiceShortcutRegistration voice_shortcut;
  CoreContext context{paths, VoiceLog(paths.project_dir), shell, voice_shortcut, speech};
  BlockingPool pool;
  Dispatcher dispatcher(command_table(), context, pool);

  shell::gtk::Hooks hooks;
  hooks.single_instance_failed = [&context](std::string_view cause) {
    context.log.append("single_instance failed to notify - launching normally: " + std::string(cause));
  };
  hooks.secondary_launch = [&shell, &context](std::string cwd, std::vector<std::string> launch_args) {
    on_secondary_launch(shell, context.log, cwd, launch_args);
  };
  hooks.call = [&dispatcher](std::string_view name, const Json& call_args, shell::gtk::AnswerFn answer) {
    dispatcher.dispatch(name, call_args, [answer = std::move(answer)](CallOutcome outcome) {
      if (outcome.status == CallStatus::ok) {
        answer({true, compact(outcome.value)});
      } else {
        answer({false, std::move(outcome.error)});
      }
    });
  };
  hooks.setup = [&shell, &context, &voice_shortcut]() -> shell::Status {
    SetupOptions options;
    options.start_fixture_run = [&shell, &context] { start_fixture_run(context.paths, context.log, shell); };
    return run_setup(shell, context.log, voice_shortcut, std::move(options));
  };
  int exit_code = shell.run(argc, argv, std::move(hooks));
  // There is no shutdown work. Detached threads (the delayed force-show, a
  // speech worker's readers) may still reach the shell and the shared state, so
  // the process ends here with all of them alive; a running speech worker only
  // sees its standard input close.
  std::fflush(nullptr);
  std::exit(exit_code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  std::string_view mode = argc > 1 ? argv[1] : "";

  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    print_commands(stdout);
    return kExitOk;
  }
  if (mode == "--version") {
    std::printf("%s %s\n", build::kProductName, build::kVersion);
    return kExitOk;
  }
  bool desktop = is_desktop_launch(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!desktop && mode != "call" && mode != "--stdio") {
    std::fprintf(stderr, "unknown option %s\n\n%s", argv[1], kUsage);
    return kExitUsage;
  }

  // The core's source folder is fixed at build time; its parent is the project
  // directory.
  auto paths = project_paths(VELMORA_CORE_SOURCE_DIR);
  if (!paths) {
    std::fprintf(stderr, "%s\n", paths.error().c_str());
    return kExitCommandFailed;
  }
  if (desktop) return run_desktop(argc, argv, *paths);

  // Standard output carries results here, so log lines echo to stderr.
  // Detached threads (the OAuth callback listener among them) may still write
  // an event line while main returns, so the writers and the sink they reach
  // live for the whole process and are never destroyed.
  struct HeadlessOutput {
    LineWriter stdout_lines{stdout};
    LineWriter stderr_lines{stderr};
    LineEventSink events;
    HeadlessShell shell;
    explicit HeadlessOutput(bool stdio) : events(stdio ? stdout_lines : stderr_lines), shell(events) {}
  };
  // Held by a static pointer, so the leak checker sees it as still reachable.
  static HeadlessOutput* const output = new HeadlessOutput(mode == "--stdio");
  LineWriter& stdout_lines = output->stdout_lines;
  // No desktop here: no window, menu-bar icon or global shortcut.
  HeadlessShell& shell = output->shell;
  VoiceShortcutRegistration voice_shortcut;
  SpeechBridge speech;
  CoreContext context{*paths, VoiceLog(paths->project_dir, stderr), shell, voice_shortcut, speech};
  BlockingPool pool;
  Dispatcher dispatcher(command_table(), context, pool);

  if (mode == "--stdio") {
    std::ios::sync_with_stdio(false);
    return run_stdio(dispatcher, pool, std::cin, stdout_lines);
  }
  if (argc < 3 || argc > 4) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::optional<std::string_view> args;
  if (argc == 4) args = argv[3];
  return run_call(dispatcher, argv[2], args, stdout, stderr);
}
