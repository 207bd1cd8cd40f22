#pragma once
// The menu-bar icon's status: three pictures drawn in code, their tooltips,
// and the `set_transcript_status` command that switches between them.

#include <expected>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace velmora {

// The id of the application's one menu-bar icon.
inline constexpr std::string_view kMenuBarIconId = "velmora-menu";

enum class MenuBarStatus { idle, listening, error };

// "idle", "listening" or "error", exactly; anything else fails with
// "unsupported transcript status: {status}".
[[nodiscard]] std::expected<MenuBarStatus, std::string> parse_menu_bar_status(std::string_view status);

// The 18 by 18 RGBA picture of a status: a disc of the fill colour and a ring
// of the ring colour around the centre (8.5, 8.5), transparent elsewhere.
[[nodiscard]] shell::RgbaImage menu_bar_picture(MenuBarStatus status);

// "Velmora Voice", "Velmora Voice - Listening" or "Velmora Voice - Error".
[[nodiscard]] std::string_view menu_bar_tooltip(MenuBarStatus status);

// Sets the icon's picture, then its tooltip. Fails with "menu bar icon was not
// found", "failed to update menu bar icon: {cause}" (tooltip left alone) or
// "failed to update menu bar tooltip: {cause}". Main loop.
[[nodiscard]] shell::Status update_menu_bar_icon(shell::Shell& shell, MenuBarStatus status);

// The `set_transcript_status` command: parses `status` and updates the icon.
// Main loop.
[[nodiscard]] shell::Status set_transcript_status(shell::Shell& shell, std::string_view status);

}  // namespace velmora
