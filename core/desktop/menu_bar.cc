/*
 * Turns a transcript status text into the menu-bar icon's look. parse_menu_bar_status maps the
 * text to a MenuBarStatus, and look_of picks the radii, colours and tooltip for it.
 * menu_bar_picture draws an 18 by 18 disc-and-ring picture, and update_menu_bar_icon sends the
 * picture and tooltip to the shell's icon. set_transcript_status chains these steps and stops at
 * the first failure.
 */
#include "core/desktop/menu_bar.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace velmora {

namespace {

using Rgba = std::array<std::uint8_t, 4>;

struct StatusLook {
  // Distances and radii are single precision on purpose: the pictures are
  // defined by float arithmetic, and 6.2000003f (the next float above 6.2f)
  // leaves no pixel between disc and ring.
  float fill_radius;
  float ring_inner_radius;
  Rgba fill;
  Rgba ring;
  std::string_view tooltip;
};

constexpr int kPictureSize = 18;
constexpr float kCentre = 8.5f;
constexpr float kRingOuterRadius = 7.8f;

// The error case breaks out of the switch to the return below, so any value other than idle or
// listening also gets the error look.
constexpr StatusLook look_of(MenuBarStatus status) {
  switch (status) {
    case MenuBarStatus::idle:
      return {4.8f, 6.4f, {96, 118, 130, 230}, {96, 118, 130, 120}, "Velmora Voice"};
    case MenuBarStatus::listening:
      return {6.2f, 6.2000003f, {52, 199, 89, 255}, {52, 199, 89, 160}, "Velmora Voice - Listening"};
    case MenuBarStatus::error:
      break;
  }
  return {6.2f, 6.2000003f, {255, 69, 58, 255}, {255, 69, 58, 160}, "Velmora Voice - Error"};
}

}  // namespace

std::expected<MenuBarStatus, std::string> parse_menu_bar_status(std::string_view status) {
  if (status == "idle") return MenuBarStatus::idle;
  if (status == "listening") return MenuBarStatus::listening;
  if (status == "error") return MenuBarStatus::error;
  return std::unexpected("unsupported transcript status: " + std::string(status));
}

shell::RgbaImage menu_bar_picture(MenuBarStatus status) {
  const StatusLook look = look_of(status);
  // Pixels are stored row by row, four bytes each in RGBA order, giving 18 * 18 * 4 = 1296 bytes.
  shell::RgbaImage picture{kPictureSize, kPictureSize, {}};
  picture.rgba.reserve(kPictureSize * kPictureSize * 4);
  for (int y = 0; y < kPictureSize; ++y) {
    for (int x = 0; x < kPictureSize; ++x) {
      // With the centre at 8.5, pixels 0 to 17 lie symmetrically around it. Pixel (8, 1) is at
      // sqrt(0.25 + 56.25) ≈ 7.52, inside the 7.8 ring, while corner (0, 0) at ≈ 12.02 stays
      // transparent.
      const float dx = static_cast<float>(x) - kCentre;
      const float dy = static_cast<float>(y) - kCentre;
      const float distance = std::sqrt(dx * dx + dy * dy);
      Rgba pixel{0, 0, 0, 0};
      // The disc test comes first, so a distance in both ranges takes the fill colour. In the idle
      // look, the band between 4.8 and 6.4 stays transparent.
      if (distance <= look.fill_radius) {
        pixel = look.fill;
      } else if (distance >= look.ring_inner_radius && distance <= kRingOuterRadius) {
        pixel = look.ring;
      }
      picture.rgba.insert(picture.rgba.end(), pixel.begin(), pixel.end());
    }
  }
  return picture;
}

std::string_view menu_bar_tooltip(MenuBarStatus status) { return look_of(status).tooltip; }

shell::Status update_menu_bar_icon(shell::Shell& shell, MenuBarStatus status) {
  // The icon is changed only after it is found to exist. The picture is set before the tooltip, so
  // a failed picture leaves the old tooltip in place.
  if (!shell.tray_exists(kMenuBarIconId)) return std::unexpected(std::string("menu bar icon was not found"));
  if (auto set = shell.set_tray_picture(kMenuBarIconId, menu_bar_picture(status)); !set) {
    return std::unexpected("failed to update menu bar icon: " + set.error());
  }
  if (auto set = shell.set_tray_tooltip(kMenuBarIconId, menu_bar_tooltip(status)); !set) {
    return std::unexpected("failed to update menu bar tooltip: " + set.error());
  }
  return {};
}

shell::Status set_transcript_status(shell::Shell& shell, std::string_view status) {
  auto parsed = parse_menu_bar_status(status);
  // An unknown status text fails here, before the shell is touched.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return update_menu_bar_icon(shell, *parsed);
}

}  // namespace velmora
