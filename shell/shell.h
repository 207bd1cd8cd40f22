#pragma once
// The desktop shell as the core sees it: windows, the menu-bar (tray) icon,
// global shortcuts, event delivery to the page, the URL opener and the main
// loop. The Linux implementation (GTK 3 + WebKitGTK) lives in shell/gtk; tests
// use a fake. A macOS shell would implement the same interface.
//
// Threads: every method runs on the main loop (the GTK thread) unless it says
// otherwise. `run_on_main`, `emit_to` and `emit_all` may be called from any
// thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/events.h"

namespace velmora::shell {

// An RGBA picture, 4 bytes a pixel, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const RgbaImage&) const = default;
};

struct MenuItem {
  std::string id;
  std::string text;
};

// A key combination for a global shortcut. `key` is a key name ("space").
struct KeyCombination {
  bool control = false;
  bool alt = false;    // Option on macOS
  bool shift = false;
  bool super = false;  // Command on macOS
  std::string key;
  bool operator==(const KeyCombination&) const = default;
};

enum class KeyState { pressed, released };

struct WindowAttributes {
  std::string label;
  std::string title;
  std::string url;  // page inside the built-in interface, e.g. "index.html"
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  int x = 0, y = 0;
  int buttons_x = 0, buttons_y = 0;  // where the window buttons sit, where the platform allows it
};

using Status = std::expected<void, std::string>;

class Shell : public EventSink {
 public:
  // Windows, by label.
  [[nodiscard]] virtual bool window_exists(std::string_view label) = 0;
  [[nodiscard]] virtual Status create_window(const WindowAttributes& attributes) = 0;
  [[nodiscard]] virtual Status show_window(std::string_view label) = 0;
  [[nodiscard]] virtual Status unminimize_window(std::string_view label) = 0;
  [[nodiscard]] virtual Status focus_window(std::string_view label) = 0;
  [[nodiscard]] virtual Status hide_window(std::string_view label) = 0;
  // The user asked to close the window: the close is cancelled and `handler` runs.
  virtual void on_close_requested(std::string_view label, std::function<void()> handler) = 0;

  // The menu-bar icon. `on_menu` receives the id of the chosen item.
  [[nodiscard]] virtual Status create_tray(std::string_view id, const RgbaImage& picture, std::string_view tooltip,
                                           const std::vector<MenuItem>& menu,
                                           std::function<void(std::string_view item_id)> on_menu) = 0;
  [[nodiscard]] virtual bool tray_exists(std::string_view id) = 0;
  [[nodiscard]] virtual Status set_tray_picture(std::string_view id, const RgbaImage& picture) = 0;
  [[nodiscard]] virtual Status set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;

  // Global shortcuts; the handler gets presses and releases of the combination.
  [[nodiscard]] virtual Status register_shortcut(const KeyCombination& keys,
                                                 std::function<void(KeyState)> handler) = 0;
  [[nodiscard]] virtual Status unregister_shortcut(const KeyCombination& keys) = 0;

  // A normal application with a Dock icon (macOS); nothing to do elsewhere.
  [[nodiscard]] virtual Status set_regular_activation_policy() = 0;

  // Opens a URL in the system browser.
  [[nodiscard]] virtual Status open_url(std::string_view url) = 0;

  // Ends the main loop; the process exits with `exit_code`.
  virtual void quit(int exit_code) = 0;

  // Runs `task` on the main loop. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
};

}  // namespace velmora::shell
