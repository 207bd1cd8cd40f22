#pragma once
// Auxiliary threads. A thread that cannot be created stops the process with
// "failed to spawn thread": there is no sensible way to go on without it.

#include <functional>
#include <thread>

namespace velmora {

[[nodiscard]] std::thread spawn_thread(std::function<void()> body);

// Starts a detached thread (listeners that live until the process ends).
void spawn_detached(std::function<void()> body);

}  // namespace velmora
