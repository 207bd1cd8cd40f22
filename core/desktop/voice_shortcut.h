#pragma once
// The global voice shortcut: the four shortcuts the user can choose, the one
// registration per process, the 800 ms press debounce, and the
// "voice-shortcut" event that tells the page to toggle listening. Whether a
// press starts or stops listening is the page's decision.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/desktop/clock.h"
#include "core/log/voice_log.h"
#include "shell/shell.h"

namespace velmora {

// The shortcut registered at start-up.
inline constexpr std::string_view kDefaultVoiceShortcut = "control-space";

// Reported where the registration's lock cannot be taken.
inline constexpr std::string_view kVoiceShortcutLockFailed = "voice shortcut state lock was poisoned";

struct VoiceShortcut {
  std::string_view id;         // "control-space"
  shell::KeyCombination keys;  // Option is Alt and Command is Super outside macOS
  std::string_view label;      // "Control + Space"
};

// The shortcut with this identifier (compared as a whole string), or none.
[[nodiscard]] std::optional<VoiceShortcut> find_voice_shortcut(std::string_view id);

// The key combination registered with the desktop for voice capture, or none.
// One per process, shared by the `set_voice_shortcut` command and start-up.
// The lock is held only to read or store the combination, never while calling
// the shell.
class VoiceShortcutRegistration {
 public:
  // `clock` times the presses of every shortcut registered through this
  // record; it must outlive the record and the shell's shortcut handlers.
  explicit VoiceShortcutRegistration(const Clock& clock);
  VoiceShortcutRegistration();  // the steady clock

  // The combination registered now, or none.
  [[nodiscard]] std::expected<std::optional<shell::KeyCombination>, std::string> current() const;
  // Records `keys` as the registered combination (none: nothing is registered).
  [[nodiscard]] std::expected<void, std::string> store(std::optional<shell::KeyCombination> keys);

  [[nodiscard]] const Clock& clock() const { return clock_; }

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<shell::KeyCombination> keys_;
};

// Registers the shortcut `id` in place of the current one and returns its
// display label. Fails with "unsupported voice shortcut: {id}" (nothing
// changes), "failed to unregister previous shortcut: {cause}" (the previous
// one stays registered and recorded) or "failed to register global shortcut:
// {cause}" (the previous combination is then released and no longer
// recorded, no voice shortcut is active, and the next choice registers
// without unregistering anything).
// Registering the current shortcut again registers it afresh with a new
// debounce. Main loop.
[[nodiscard]] std::expected<std::string, std::string> register_voice_shortcut(shell::Shell& shell, const VoiceLog& log,
                                                                              VoiceShortcutRegistration& registration,
                                                                              std::string_view id);

// Logs "Voice shortcut pressed" (and a line when the transcript window is
// missing) and emits "voice-shortcut" with payload true to every listener,
// ignoring emission failures. Does not show the window. Main loop.
void send_voice_shortcut_event(shell::Shell& shell, const VoiceLog& log);

}  // namespace velmora
