/*
 * Makes tray pictures usable as icon files. write_png checks the RGBA buffer and saves it as a
 * PNG, and picture_icon_name names a picture by its tray id plus a 64-bit hash of its size and
 * pixels.
 */
#include "shell/gtk/tray_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>

#include "shell/gtk/text.h"

namespace velmora::shell::gtk {

Status write_png(const RgbaImage& picture, const std::filesystem::path& file) {
  // Rows are packed with no padding, so an 18x18 picture needs exactly 18*18*4 = 1296 bytes; the
  // product is computed in size_t.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
    return std::unexpected(concat("picture of ", std::to_string(picture.width), "x", std::to_string(picture.height),
                                  " pixels has ", std::to_string(picture.rgba.size()), " bytes of RGBA data"));
  }
  // The pixbuf borrows the picture's bytes and has no destroy function, so it is unreferenced
  // right after the save.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                               picture.height, picture.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string cause = concat("failed to write ", file.string(), ": ", error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::unexpected(cause);
  }
  return {};
}

std::string picture_icon_name(std::string_view tray_id, const RgbaImage& picture) {
  // FNV-1a over the size and the pixels.
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  // Width and height go in as four bytes each, low byte first: width 3 mixes 3, 0, 0, 0.
  for (int value : {picture.width, picture.height}) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(static_cast<unsigned>(value) >> shift));
  }
  for (auto byte : picture.rgba) mix(byte);
  std::string safe_id;
  // Only lowercase letters, digits and '-' are kept; anything else, uppercase included, becomes
  // '_', so "../x" gives "___x".
  for (char c : tray_id) safe_id.push_back((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ? c : '_');
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return concat(safe_id, "-", hex);
}

}  // namespace velmora::shell::gtk
