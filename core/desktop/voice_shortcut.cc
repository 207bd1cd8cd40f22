#include "core/desktop/voice_shortcut.h"

#include <array>
#include <memory>
#include <system_error>

#include "core/runtime/events.h"

namespace velmora {

namespace {

using namespace std::chrono_literals;

// Presses closer together than this to the last accepted one are dropped.
constexpr auto kPressDebounce = 800ms;

shell::KeyCombination keys(bool control, bool alt, bool shift, bool super) {
  return {control, alt, shift, super, "space"};
}

// The time of the last accepted press of one registration. A fresh record
// dates it one second before the registration, so the first press always
// counts.
struct PressDebounce {
  explicit PressDebounce(Clock::TimePoint registered_at) : last_accepted(registered_at - 1s) {}
  std::mutex mutex;
  Clock::TimePoint last_accepted;
};

void on_shortcut_key(shell::KeyState state, PressDebounce& debounce, const Clock& clock, shell::Shell& shell,
                     const VoiceLog& log) {
  if (state == shell::KeyState::released) return;
  // Held across the emission, so two presses cannot both pass the check.
  std::lock_guard lock(debounce.mutex);
  const Clock::TimePoint now = clock.now();
  if (now - debounce.last_accepted < kPressDebounce) return;
  debounce.last_accepted = now;
  send_voice_shortcut_event(shell, log);
}

// std::mutex has no poisoned state; a lock that cannot be taken at all is the
// nearest thing and is reported with the same text.
std::expected<std::unique_lock<std::mutex>, std::string> lock(std::mutex& mutex) {
  try {
    return std::unique_lock(mutex);
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kVoiceShortcutLockFailed));
  }
}

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace

std::optional<VoiceShortcut> find_voice_shortcut(std::string_view id) {
  // Option is Alt and Command is Super outside macOS; the labels keep the
  // Mac names because the page shows them as they are.
  static const std::array<VoiceShortcut, 4> shortcuts = {{
      {"option-space", keys(false, true, false, false), "Option + Space"},
      {"command-shift-space", keys(false, false, true, true), "Command + Shift + Space"},
      {"control-space", keys(true, false, false, false), "Control + Space"},
      {"command-space", keys(false, false, false, true), "Command + Space"},
  }};
  for (const auto& shortcut : shortcuts) {
    if (shortcut.id == id) return shortcut;
  }
  return std::nullopt;
}

VoiceShortcutRegistration::VoiceShortcutRegistration(const Clock& clock) : clock_(clock) {}

VoiceShortcutRegistration::VoiceShortcutRegistration() : VoiceShortcutRegistration(steady_clock()) {}

std::expected<std::optional<shell::KeyCombination>, std::string> VoiceShortcutRegistration::current() const {
  auto held = lock(mutex_);
  if (!held) return std::unexpected(std::move(held.error()));
  return keys_;
}

std::expected<void, std::string> VoiceShortcutRegistration::store(std::optional<shell::KeyCombination> keys) {
  auto held = lock(mutex_);
  if (!held) return std::unexpected(std::move(held.error()));
  keys_ = std::move(keys);
  return {};
}

std::expected<std::string, std::string> register_voice_shortcut(shell::Shell& shell, const VoiceLog& log,
                                                                VoiceShortcutRegistration& registration,
                                                                std::string_view id) {
  const std::optional<VoiceShortcut> shortcut = find_voice_shortcut(id);
  if (!shortcut) return std::unexpected("unsupported voice shortcut: " + std::string(id));

  const Clock& clock = registration.clock();
  auto debounce = std::make_shared<PressDebounce>(clock.now());

  auto previous = registration.current();
  if (!previous) return std::unexpected(std::move(previous.error()));
  if (*previous) {
    if (auto removed = shell.unregister_shortcut(**previous); !removed) {
      return std::unexpected("failed to unregister previous shortcut: " + removed.error());
    }
    // The record names what the desktop has registered. Were the old
    // combination still recorded when the new one cannot be registered, every
    // later choice would fail to unregister it again.
    if (auto cleared = registration.store(std::nullopt); !cleared) return std::unexpected(std::move(cleared.error()));
  }

  auto handler = [&shell, &clock, log, debounce](shell::KeyState state) {
    on_shortcut_key(state, *debounce, clock, shell, log);
  };
  if (auto registered = shell.register_shortcut(shortcut->keys, std::move(handler)); !registered) {
    return std::unexpected("failed to register global shortcut: " + registered.error());
  }

  if (auto stored = registration.store(shortcut->keys); !stored) return std::unexpected(std::move(stored.error()));
  std::string label(shortcut->label);
  log.append("Voice shortcut registered: " + label);
  return label;
}

void send_voice_shortcut_event(shell::Shell& shell, const VoiceLog& log) {
  log.append("Voice shortcut pressed");
  if (!shell.window_exists(kTranscriptWindowLabel)) {
    log.append("Transcript window missing; shortcut event cannot be delivered");
  }
  // Nobody to tell when delivery fails; the next press tries again.
  (void)shell.emit_all(events::kVoiceShortcut, true);
}

}  // namespace velmora
