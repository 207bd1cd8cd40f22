/*
 * Runs the dispatcher without a desktop. run_call decodes one argument object from the command
 * line, waits for the single answer and maps its status to an exit code. run_stdio reads request
 * lines and writes one JSON answer line per request through a LineWriter that pool threads and the
 * event sink also write to. All output goes through compact, which replaces invalid UTF-8 instead
 * of throwing.
 */
#include "core/app/headless.h"

#include <future>

#include "core/app/stdio_request.h"

namespace velmora {

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void LineWriter::write_line(std::string_view line) {
  // Inline answers, pool answers and event lines can come from different threads; the lock keeps
  // each line whole and the flush makes it visible to a reader at once.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::expected<void, std::string> LineEventSink::emit_to(std::string_view, std::string_view event,
                                                        const Json& payload) {
  // The window label is dropped, so an event sent to one window looks the same on the stream as
  // one sent to all.
  return emit_all(event, payload);
}

std::expected<void, std::string> LineEventSink::emit_all(std::string_view event, const Json& payload) {
  Json line = Json::object();
  line["event"] = event;
  line["payload"] = payload;
  writer_.write_line(compact(line));
  return {};
}

int run_call(Dispatcher& dispatcher, std::string_view command, std::optional<std::string_view> args_text,
             std::FILE* out, std::FILE* err) {
  // With no argument text the call gets an empty object, so a command with no required keys can be
  // called by name alone.
  Json args = Json::object();
  if (args_text) {
    // Parses without exceptions: 'not json' comes back discarded and '[1]' is not an object, so
    // both get the usage message and exit 2 without reaching the dispatcher.
    args = Json::parse(*args_text, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      std::fprintf(err, "invalid arguments for command %.*s: expected one JSON object\n",
                   static_cast<int>(command.size()), command.data());
      return kExitUsage;
    }
  }
  std::promise<CallOutcome> answered;
  auto outcome_future = answered.get_future();
  dispatcher.dispatch(command, args, [&answered](CallOutcome outcome) { answered.set_value(std::move(outcome)); });
  CallOutcome outcome = outcome_future.get();
  // Exit codes: 0 for a result, 1 when the body failed, 2 for an unknown name or bad arguments.
  switch (outcome.status) {
    case CallStatus::ok:
      std::fprintf(out, "%s\n", compact(outcome.value).c_str());
      return kExitOk;
    case CallStatus::command_failed:
      std::fprintf(err, "%s\n", outcome.error.c_str());
      return kExitCommandFailed;
    case CallStatus::invalid_arguments:
    case CallStatus::unknown_command:
      std::fprintf(err, "%s\n", outcome.error.c_str());
      return kExitUsage;
  }
  return kExitUsage;
}

namespace {

Json answer_line(const Json& id, const CallOutcome& outcome) {
  Json line = Json::object();
  line["id"] = id;
  line["ok"] = outcome.status == CallStatus::ok;
  if (outcome.status == CallStatus::ok) {
    line["value"] = outcome.value;
  } else {
    line["error"] = outcome.error;
  }
  return line;
}

}  // namespace

int run_stdio(Dispatcher& dispatcher, BlockingPool& pool, std::istream& in, LineWriter& out) {
  std::string text;
  while (std::getline(in, text)) {
    // Drops a trailing CR so CRLF input parses; lines of only spaces and tabs are skipped with no
    // answer.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;

    StdioRequest request = parse_stdio_request(text);
    // A line that is not a valid request is still answered, with id null as the stdio test shows,
    // so every non-blank line gets exactly one answer.
    if (!request.cmd) {
      out.write_line(compact(answer_line(
          request.id, {CallStatus::invalid_arguments, nullptr, std::string(kInvalidStdioRequest)})));
      continue;
    }
    // Inline commands answer before the next line is read; pool commands
    // answer from their pool thread whenever they finish.
    dispatcher.dispatch(*request.cmd, request.args, [&out, id = std::move(request.id)](CallOutcome outcome) {
      out.write_line(compact(answer_line(id, outcome)));
    });
  }
  // Waits for running pool commands so their answers are written before returning; out must stay
  // alive until then.
  pool.wait_idle();
  return kExitOk;
}

}  // namespace velmora
