#pragma once
// Headless transports for the dispatcher, for tests, scripts and power users:
// one call from the command line, or a line protocol on stdin/stdout.

#include <cstdio>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/dispatcher.h"
#include "core/runtime/events.h"

namespace velmora {

// Writes whole lines to a stream from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write_line(std::string_view line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

// Writes each event as {"event":name,"payload":...} on its own line; an event
// sent to the window and then to everyone gives two lines.
class LineEventSink final : public EventSink {
 public:
  explicit LineEventSink(LineWriter& writer) : writer_(writer) {}
  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           const Json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const Json& payload) override;

 private:
  LineWriter& writer_;
};

// Exit codes of `velmora-voice call`.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs one command; prints the result as compact JSON on `out`, or the error
// on `err`. Returns the exit code.
int run_call(Dispatcher& dispatcher, std::string_view command, std::optional<std::string_view> args_text,
             std::FILE* out, std::FILE* err);

// Answers requests {"id":N,"cmd":"name","args":{...}}, one per line, until the
// input ends; waits for pool commands still running before returning.
int run_stdio(Dispatcher& dispatcher, BlockingPool& pool, std::istream& in, LineWriter& out);

// Compact JSON that never throws on invalid UTF-8 (it is replaced).
[[nodiscard]] std::string compact(const Json& value);

}  // namespace velmora
