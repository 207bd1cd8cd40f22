#pragma once
// Test helper: an EventSink that records what it is asked to emit.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/events.h"

namespace velmora::testing {

struct EmittedEvent {
  std::string target;  // a window label, or "*" for every listener
  std::string event;
  std::string payload;  // compact JSON
};

class RecordingSink : public EventSink {
 public:
  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override {
    record({std::string(window_label), std::string(event), payload.dump()});
    return {};
  }
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    record({"*", std::string(event), payload.dump()});
    return {};
  }

  // Waits until at least `count` events arrived. The limit only keeps a broken
  // run from hanging; it is not a speed requirement.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(EmittedEvent e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
};

}  // namespace velmora::testing
