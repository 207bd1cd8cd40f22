#pragma once
// The time source of the shortcut debounce, behind an interface so tests can
// move time by hand.

#include <chrono>

namespace velmora {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // A monotonic now. Any thread.
  [[nodiscard]] virtual TimePoint now() const = 0;
};

// The process's monotonic clock.
class SteadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace velmora
