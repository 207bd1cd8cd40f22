#pragma once
// Starting auxiliary threads (pipe readers and the like).

#include <functional>
#include <thread>

namespace velmora {

// Starts a thread running `body`. If the system cannot create a thread the
// application cannot go on: it prints "failed to spawn thread" to standard
// error and aborts.
[[nodiscard]] std::thread spawn_thread(std::function<void()> body);

}  // namespace velmora
