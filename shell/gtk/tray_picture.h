#pragma once
// Menu-bar (tray) pictures: the indicator shows icon files, so each RGBA
// picture is written once as a PNG file in a private folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace velmora::shell::gtk {

// Writes the picture as a PNG file (straight alpha, as given).
[[nodiscard]] Status write_png(const RgbaImage& picture, const std::filesystem::path& file);

// A file name (without ".png") that differs between different
// pictures, so a tray host that caches by name shows every change.
[[nodiscard]] std::string picture_icon_name(std::string_view tray_id, const RgbaImage& picture);

}  // namespace velmora::shell::gtk
