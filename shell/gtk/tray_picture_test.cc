/*
 * Tests the PNG writer by reading the file back pixel by pixel, checks its size and write errors,
 * and checks that icon names follow the picture's content and replace characters in the tray id.
 */
#include "shell/gtk/tray_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "core/testing/test_support.h"

namespace velmora::shell::gtk {
namespace {

// Three by two pixels whose channels are 10+i, 100+i, 200+i and alpha 0, 40, 80, 120, 160, 200 for
// pixel i.
RgbaImage test_picture() {
  RgbaImage picture{3, 2, {}};
  // Distinct channels per pixel, including partial and zero alpha, so a
  // swapped channel, premultiplication or a wrong row stride shows.
  for (int i = 0; i < 6; ++i) {
    picture.rgba.insert(picture.rgba.end(),
                        {static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + i),
                         static_cast<std::uint8_t>(200 + i), static_cast<std::uint8_t>(i == 0 ? 0 : 40 * i)});
  }
  return picture;
}

TEST(TrayPicture, PngKeepsEveryPixelStraightAlpha) {
  testing::TempDir dir;
  RgbaImage picture = test_picture();
  auto file = dir / "picture.png";
  ASSERT_TRUE(write_png(picture, file));

  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), &error);
  ASSERT_NE(loaded, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(loaded), 3);
  ASSERT_EQ(gdk_pixbuf_get_height(loaded), 2);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(loaded));
  const guchar* pixels = gdk_pixbuf_get_pixels(loaded);
  // The loaded pixbuf may pad its rows, so rows are indexed by its own rowstride while the source
  // stays packed at width*4.
  int stride = gdk_pixbuf_get_rowstride(loaded);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(pixels[y * stride + x * 4 + c], picture.rgba[(y * 3 + x) * 4 + c])
            << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
  g_object_unref(loaded);
}

TEST(TrayPicture, WrongSizeIsAnError) {
  testing::TempDir dir;
  // One byte short of the 1296 bytes an 18x18 picture needs, which the message must report as
  // 1295.
  RgbaImage picture{18, 18, std::vector<std::uint8_t>(18 * 18 * 4 - 1)};
  auto written = write_png(picture, dir / "bad.png");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "picture of 18x18 pixels has 1295 bytes of RGBA data");
  // A default picture has zero size and is refused before any file is written.
  EXPECT_FALSE(write_png(RgbaImage{}, dir / "empty.png"));
}

TEST(TrayPicture, UnwritableFolderIsAnErrorWithTheCause) {
  auto written = write_png(test_picture(), "/nonexistent-folder/picture.png");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to write /nonexistent-folder/picture.png: ")) << written.error();
}

TEST(TrayPicture, IconNamesFollowThePicture) {
  RgbaImage a = test_picture();
  RgbaImage b = a;
  // Byte 5 is the green channel of the second pixel; flipping its low bit must change the name.
  b.rgba[5] ^= 1;
  EXPECT_EQ(picture_icon_name("velmora-menu", a), picture_icon_name("velmora-menu", a));
  EXPECT_NE(picture_icon_name("velmora-menu", a), picture_icon_name("velmora-menu", b));
  EXPECT_TRUE(picture_icon_name("velmora-menu", a).starts_with("velmora-menu-"));
  // Each of '.', '.' and '/' is replaced, so the id adds no folder parts to the file name.
  EXPECT_TRUE(picture_icon_name("../x", a).starts_with("___x-"));
}

}  // namespace
}  // namespace velmora::shell::gtk
