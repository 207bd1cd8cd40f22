/*
 * Wraps thread creation so that a std::system_error from std::thread ends the application with a
 * message instead of throwing.
 */
#include "core/process/spawn_thread.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace velmora {

std::thread spawn_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace velmora
