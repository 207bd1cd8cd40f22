#pragma once
// The shell of `velmora-voice call` and `--stdio`: no desktop session, so no
// windows, no menu-bar icon and no global shortcuts. Events go to the wrapped
// sink (the transport's output); main-loop work runs on the calling thread.

#include "core/runtime/events.h"
#include "shell/shell.h"

namespace velmora {

class HeadlessShell final : public shell::Shell {
 public:
  // `events` receives every event; it must outlive the shell.
  explicit HeadlessShell(EventSink& events) : events_(events) {}

  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;

  // No window exists; creating or changing one fails.
  bool window_exists(std::string_view label) override;
  shell::Status create_window(const shell::WindowAttributes& attributes) override;
  shell::Status show_window(std::string_view label) override;
  shell::Status unminimize_window(std::string_view label) override;
  shell::Status focus_window(std::string_view label) override;
  shell::Status hide_window(std::string_view label) override;
  void on_close_requested(std::string_view label, std::function<void()> handler) override;

  // No menu-bar icon exists; creating or changing one fails.
  shell::Status create_tray(std::string_view id, const shell::RgbaImage& picture, std::string_view tooltip,
                            const std::vector<shell::MenuItem>& menu,
                            std::function<void(std::string_view item_id)> on_menu) override;
  bool tray_exists(std::string_view id) override;
  shell::Status set_tray_picture(std::string_view id, const shell::RgbaImage& picture) override;
  shell::Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;

  // Fail with "no desktop session: global shortcuts need the window app".
  shell::Status register_shortcut(const shell::KeyCombination& keys,
                                  std::function<void(shell::KeyState)> handler) override;
  shell::Status unregister_shortcut(const shell::KeyCombination& keys) override;

  shell::Status set_regular_activation_policy() override;
  // Opens nothing and fails.
  shell::Status open_url(std::string_view url) override;
  // Nothing to end: the transport ends with its input.
  void quit(int exit_code) override;
  // Runs `task` at once, on the calling thread.
  void run_on_main(std::function<void()> task) override;

 private:
  EventSink& events_;
};

}  // namespace velmora
