#pragma once
// Dispatch of one command call: look the name up in the table, decode the
// arguments, run the body inline or on the blocking pool, and answer once.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/app/command.h"
#include "core/runtime/blocking_pool.h"

namespace velmora {

enum class CallStatus {
  ok,                 // `value` holds the result
  command_failed,     // the body's own error string
  invalid_arguments,  // the argument error; the body did not run
  unknown_command,    // the name is not in the table
};

struct CallOutcome {
  CallStatus status = CallStatus::ok;
  Json value;
  std::string error;
};

// Called exactly once per call: on the calling thread for inline commands and
// unknown names, on a pool thread for pool commands.
using Reply = std::function<void(CallOutcome)>;

class Dispatcher {
 public:
  Dispatcher(std::span<const CommandSpec> table, CoreContext& context, BlockingPool& pool);

  void dispatch(std::string_view name, const Json& args, Reply reply);

  // The table entry for a name, or nullptr.
  [[nodiscard]] const CommandSpec* find(std::string_view name) const;

 private:
  // Decodes the arguments and runs the body on the current thread.
  CallOutcome run_command(const CommandSpec& spec, const Json& args);

  std::span<const CommandSpec> table_;
  CoreContext& context_;
  BlockingPool& pool_;
};

}  // namespace velmora
