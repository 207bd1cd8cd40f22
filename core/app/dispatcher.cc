/*
 * Turns a named call into exactly one Reply: find scans the table, dispatch picks the thread from
 * the spec's execution class, and run_command binds the JSON arguments and the context to the
 * body, runs it, and maps each ending to a CallStatus. A throwing body is caught and described
 * rather than escaping; on the pool its message gets "task failed" wording and, if the spec asks,
 * goes through the voice log.
 */
#include "core/app/dispatcher.h"

#include <exception>

namespace velmora {

namespace {

CallOutcome outcome_of(CommandResult result) {
  if (result) return {CallStatus::ok, std::move(*result), {}};
  return {CallStatus::command_failed, nullptr, std::move(result.error())};
}

// Rethrowing is the way to get the message back from an exception_ptr; a throw that is not a
// std::exception becomes "unknown failure".
std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs a bound body; a body that throws ended abnormally, which the caller
// reports in its own words.
std::expected<CommandResult, std::string> run_guarded(const BoundCall& call) {
  try {
    return call();
  } catch (...) {
    return std::unexpected(describe(std::current_exception()));
  }
}

}  // namespace

Dispatcher::Dispatcher(std::span<const CommandSpec> table, CoreContext& context, BlockingPool& pool)
    : table_(table), context_(context), pool_(pool) {}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& spec : table_) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void Dispatcher::dispatch(std::string_view name, const Json& args, Reply reply) {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) {
    reply({CallStatus::unknown_command, nullptr, "command " + std::string(name) + " not found"});
    return;
  }

  if (spec->runs == Runs::inline_on_caller) {
    reply(run_command(*spec, args));
    return;
  }
  // spec points into the table, so the table must outlive pool tasks; args is copied into the task
  // because the caller's Json may be gone when the task runs.
  pool_.submit([this, spec, args = Json(args), reply = std::move(reply)] { reply(run_command(*spec, args)); });
}

CallOutcome Dispatcher::run_command(const CommandSpec& spec, const Json& args) {
  auto bound = spec.bind(args, context_);
  // Argument errors end the call before the body runs.
  if (!bound) return {CallStatus::invalid_arguments, nullptr, std::move(bound.error())};
  auto result = run_guarded(*bound);
  if (result) return outcome_of(std::move(*result));

  // The body ended abnormally.
  if (spec.runs == Runs::inline_on_caller) {
    // Example: an inline body that throws "boom" answers "name failed: boom".
    return {CallStatus::command_failed, nullptr, std::string(spec.name) + " failed: " + result.error()};
  }
  std::string context = std::string(spec.name) + " task failed";
  std::string error =
      spec.log_task_failure ? context_.log.logged_error(context, result.error()) : context + ": " + result.error();
  return {CallStatus::command_failed, nullptr, std::move(error)};
}

}  // namespace velmora
