// velmora-voice: the desktop assistant's native core.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "core/app/command_table.h"
#include "core/app/dispatcher.h"
#include "core/app/headless.h"
#include "core/build_config.h"
#include "core/desktop/headless_shell.h"
#include "core/desktop/voice_shortcut.h"
#include "core/env/project.h"
#include "core/speech/speech_bridge.h"

namespace {

constexpr const char* kUsage =
    "Usage:\n"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  std::string_view mode = argc > 1 ? argv[1] : "";

  if (mode == "--help" || mode == "-h" || mode.empty()) {
    std::fputs(kUsage, stdout);
    print_commands(stdout);
    return mode.empty() ? kExitUsage : kExitOk;
  }
  if (mode == "--version") {
    std::printf("%s %s\n", build::kProductName, build::kVersion);
    return kExitOk;
  }
  if (mode != "call" && mode != "--stdio") {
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

  // Standard output carries results here, so log lines echo to stderr.
  LineWriter stdout_lines(stdout);
  LineWriter stderr_lines(stderr);
  LineEventSink events(mode == "--stdio" ? stdout_lines : stderr_lines);
  // No desktop here: no window, menu-bar icon or global shortcut.
  HeadlessShell shell(events);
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
