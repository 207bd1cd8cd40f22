// Round trip of one inline command through `velmora-voice --stdio`: write a
// request line, read its answer line. Prints median, p90 and p99 over many
// calls. Usage: stdio_round_trip_bench [calls] [program]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/process/child_process.h"

namespace {

// Reads one line from `fd`, keeping what follows it in `buffer`.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    auto newline = buffer.find('\n');
    if (newline != std::string::npos) {
      line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::string program = argc > 2 ? argv[2] : VELMORA_VOICE_BINARY;

  velmora::ProcessSpec spec;
  spec.program = program;
  spec.args = {"--stdio"};
  spec.stdin_mode = velmora::Stdio::kPipe;
  spec.stdout_mode = velmora::Stdio::kPipe;
  spec.stderr_mode = velmora::Stdio::kNull;
  auto child = velmora::ChildProcess::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), child.error().c_str());
    return 1;
  }

  std::string buffer, line;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls + 100; ++i) {
    std::string request = R"({"id":)" + std::to_string(i) + R"(,"cmd":"log_voice_event","args":{"text":"bench"}})" "\n";
    auto start = Clock::now();
    if (!child->write_stdin(request) || !read_line(child->stdout_fd(), buffer, line)) {
      std::fprintf(stderr, "the program stopped answering\n");
      return 1;
    }
    auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= 100) micros.push_back(elapsed);  // the first calls warm caches up
  }
  child->close_stdin();
  (void)child->wait();

  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf("--stdio round trip of log_voice_event over %d calls: median %.1f us, p90 %.1f us, p99 %.1f us\n",
              calls, at(0.5), at(0.9), at(0.99));
  return 0;
}
