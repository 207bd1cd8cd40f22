#pragma once
// Waiting for a child with a time limit while collecting all of its output.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/process/child_process.h"

namespace velmora {

// Takes the child's stdout and stderr pipes, reads each to its end on its own
// thread and polls the child every 100 ms. Returns the exit status with the
// complete output once the child has exited. When `limit` passes first, the
// child is killed and reaped and the result is the error
// "{label} timed out after {limit}s", followed by " stderr: {text}" and
// " stdout: {text}" for each stream that is not blank (decoded leniently,
// trimmed). Other errors: "{label} stdout was not captured", "{label} stderr
// was not captured", "failed to poll {label}: {cause}", "{label} {stream}
// reader panicked", "failed to read {label} {stream}: {cause}".
//
// A grandchild that keeps a pipe open cannot hold the call up: after a
// time-out the readers take what is already in the pipes and stop, and after
// a normal exit they stop at the latest when `limit` has passed.
[[nodiscard]] std::expected<ProcessOutput, std::string> run_with_time_limit(ChildProcess& child,
                                                                            std::chrono::seconds limit,
                                                                            std::string_view label);

}  // namespace velmora
