#pragma once
// A shell for tests: records every call in one journal (with the voice-log
// lines written through `log_echo()` in between, so a test can check the order
// of both), keeps windows, the menu-bar icon and shortcuts as plain state, can
// fail any call on request, and lets the test play the user: press keys,
// choose menu items, close windows.
//
// Tasks given to `run_on_main` wait in a queue until the test runs them, as
// they would wait for the main loop. Events, the journal and the queue may be
// used from any thread; the rest belongs to the test's thread.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace velmora::shell::testing {

// "control+space", "alt+shift+super+space": the set modifiers, then the key.
[[nodiscard]] std::string describe(const KeyCombination& keys);

class FakeShell final : public Shell {
 public:
  struct Window {
    WindowAttributes attributes;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::function<void()> on_close;
  };
  struct Tray {
    RgbaImage picture;
    std::string tooltip;
    std::vector<MenuItem> menu;
    std::function<void(std::string_view)> on_menu;
  };
  struct Emitted {
    std::string target;  // a window label, or "*" for every listener
    std::string event;
    nlohmann::ordered_json payload;
  };

  FakeShell();
  ~FakeShell() override;

  // Makes every later call of `method` ("register_shortcut", "show_window",
  // ...) fail with `cause`, until `succeed` is called for it.
  void fail(const std::string& method, std::string cause);
  void succeed(const std::string& method);

  // Journal lines: "create_window transcript", "register_shortcut
  // control+space", "emit_all voice-shortcut true", "log: Velmora Voice
  // started", ... Failed calls are journaled too. Queries (window_exists,
  // tray_exists) are not.
  [[nodiscard]] std::vector<std::string> journal() const;
  void clear_journal();
  // A stream for VoiceLog's echo: each line it receives joins the journal as
  // "log: {line}".
  [[nodiscard]] std::FILE* log_echo() { return log_echo_; }

  [[nodiscard]] std::vector<Emitted> emitted() const;

  // Runs the queued main-loop tasks, including any they queue; returns how
  // many ran.
  int run_main_tasks();
  // Waits until at least one task is queued. False after a generous time-out,
  // which only guards against a hung test.
  [[nodiscard]] bool wait_for_main_task();

  // The user's side.
  // Calls the handler registered for `keys`; false when none is.
  bool key(const KeyCombination& keys, KeyState state);
  // Chooses a menu item of the menu-bar icon `tray_id`; false when there is no such icon.
  bool choose_menu_item(std::string_view tray_id, std::string_view item_id);
  // Clicks the close button; false when the window has no close handler.
  bool request_close(std::string_view label);

  std::map<std::string, Window, std::less<>> windows;
  std::map<std::string, Tray, std::less<>> trays;
  std::vector<std::pair<KeyCombination, std::function<void(KeyState)>>> shortcuts;
  bool regular_activation_policy = false;
  std::vector<std::string> opened_urls;
  std::optional<int> quit_code;

  // Shell
  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool window_exists(std::string_view label) override;
  Status create_window(const WindowAttributes& attributes) override;
  Status show_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  void on_close_requested(std::string_view label, std::function<void()> handler) override;
  Status create_tray(std::string_view id, const RgbaImage& picture, std::string_view tooltip,
                     const std::vector<MenuItem>& menu, std::function<void(std::string_view item_id)> on_menu) override;
  bool tray_exists(std::string_view id) override;
  Status set_tray_picture(std::string_view id, const RgbaImage& picture) override;
  Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  Status register_shortcut(const KeyCombination& keys, std::function<void(KeyState)> handler) override;
  Status unregister_shortcut(const KeyCombination& keys) override;
  Status set_regular_activation_policy() override;
  Status open_url(std::string_view url) override;
  void quit(int exit_code) override;
  void run_on_main(std::function<void()> task) override;

  // Used by the log stream.
  void journal_log_bytes(std::string_view bytes);

 private:
  // Journals `call` and returns the failure set for `method`, if any.
  Status record(const std::string& method, std::string call);
  void add_to_journal(std::string line);
  [[nodiscard]] Status find_window(std::string_view label, Window*& window);

  mutable std::mutex mutex_;
  std::condition_variable main_task_queued_;
  std::vector<std::string> journal_;
  std::string partial_log_line_;
  std::vector<Emitted> emitted_;
  std::deque<std::function<void()>> main_tasks_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::FILE* log_echo_ = nullptr;
};

}  // namespace velmora::shell::testing
