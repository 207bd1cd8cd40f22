/*
 * Tests the menu-bar status code against a fake shell: the drawn pictures, checked at single
 * pixels and by counting each region, the strict parsing of status names, and the
 * picture-then-tooltip update with its failure paths. The expected colours live here as constants
 * and are compared with what menu_bar_picture returns, so a change of colour or radius in the
 * drawing code must be mirrored here. The icon tests create the tray in SetUp and clear the
 * journal, so each test sees only the shell calls it makes itself.
 */
#include "core/desktop/menu_bar.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "shell/testing/fake_shell.h"

namespace velmora {
namespace {

using shell::testing::FakeShell;
using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba kClear{0, 0, 0, 0};
// Each status has a fill and a ring colour that share their RGB values and differ only in alpha.
constexpr Rgba kIdleFill{96, 118, 130, 230};
constexpr Rgba kIdleRing{96, 118, 130, 120};
constexpr Rgba kListeningFill{52, 199, 89, 255};
constexpr Rgba kListeningRing{52, 199, 89, 160};
constexpr Rgba kErrorFill{255, 69, 58, 255};
constexpr Rgba kErrorRing{255, 69, 58, 160};

// Reads the four bytes at the row-major offset (y * width + x) * 4, so (8, 3) in an 18-wide
// picture starts at byte 248; x and y must lie inside the picture, because nothing here checks
// them.
Rgba pixel(const shell::RgbaImage& picture, int x, int y) {
  const auto at = static_cast<std::size_t>((y * picture.width + x) * 4);
  return {picture.rgba[at], picture.rgba[at + 1], picture.rgba[at + 2], picture.rgba[at + 3]};
}

// Gives SCOPED_TRACE a readable label; the "?" after the switch is reached only by a value outside
// the three enumerators.
const char* name(MenuBarStatus status) {
  switch (status) {
    case MenuBarStatus::idle:
      return "idle";
    case MenuBarStatus::listening:
      return "listening";
    case MenuBarStatus::error:
      return "error";
  }
  return "?";
}

// The probes sit close to region borders: (7, 4) gives u = -3 and v = -9, so u² + v² = 90, which
// is just inside the idle fill, while (5, 5) gives 98, just outside it.
TEST(MenuBarPicture, Pixels) {
  struct Case {
    MenuBarStatus status;
    int x, y;
    Rgba expected;
  };
  const Case cases[] = {
      // Distance 6.36: in the idle picture's gap, on the others' ring.
      {MenuBarStatus::idle, 4, 4, kClear},
      {MenuBarStatus::listening, 4, 4, kListeningRing},
      {MenuBarStatus::error, 4, 4, kErrorRing},
      // Distance 0.71: the centre.
      {MenuBarStatus::idle, 8, 8, kIdleFill},
      {MenuBarStatus::listening, 8, 8, kListeningFill},
      {MenuBarStatus::error, 8, 8, kErrorFill},
      // Distance 5.52: idle gap, inside the other discs.
      {MenuBarStatus::idle, 8, 3, kClear},
      {MenuBarStatus::listening, 8, 3, kListeningFill},
      // Distance 4.74 and 4.95, either side of the idle fill radius 4.8.
      {MenuBarStatus::idle, 7, 4, kIdleFill},
      {MenuBarStatus::idle, 5, 5, kClear},
      // Distance 7.78 is on every ring; 7.91 is outside them all.
      {MenuBarStatus::idle, 3, 3, kIdleRing},
      {MenuBarStatus::error, 3, 3, kErrorRing},
      {MenuBarStatus::idle, 6, 1, kClear},
      {MenuBarStatus::listening, 6, 1, kClear},
      // Corners.
      {MenuBarStatus::idle, 0, 0, kClear},
      {MenuBarStatus::listening, 17, 0, kClear},
      {MenuBarStatus::error, 0, 17, kClear},
      {MenuBarStatus::idle, 17, 17, kClear},
      {MenuBarStatus::listening, 17, 17, kClear},
      {MenuBarStatus::error, 17, 17, kClear},
  };
  // A fresh picture is drawn for each case, and the trace names the status and the coordinates so
  // a failing pixel can be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << name(c.status) << " at " << c.x << "," << c.y);
    EXPECT_EQ(pixel(menu_bar_picture(c.status), c.x, c.y), c.expected);
  }
}

// With u = 2x - 17 and v = 2y - 17 (odd, -17 to 17), the squared distance is
// (u² + v²) / 4, so the regions follow from whole numbers:
//   idle fill      d <= 4.8          u² + v² <= 92.16   -> u² + v² <= 90
//   idle ring      6.4 <= d <= 7.8   163.84 .. 243.36   -> 170 .. 242
//   other fill     d <= 6.2          <= 153.76          -> <= 146
//   other ring     the rest up to 7.8                   -> 162 .. 242
// (u² + v² of two odd numbers is 2 mod 8, and 154 is not such a sum.)
// Counting the (u, v) pairs: idle fill 76 and ring 68; the others' fill 120
// and ring 72; the rest of the 324 pixels is transparent.
TEST(MenuBarPicture, RegionSizes) {
  struct Case {
    MenuBarStatus status;
    Rgba fill, ring;
    int fills, rings;
  };
  const Case cases[] = {
      {MenuBarStatus::idle, kIdleFill, kIdleRing, 76, 68},
      {MenuBarStatus::listening, kListeningFill, kListeningRing, 120, 72},
      {MenuBarStatus::error, kErrorFill, kErrorRing, 120, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.status));
    const shell::RgbaImage picture = menu_bar_picture(c.status);
    // Size is asserted before any pixel is read, because pixel() indexes without bounds checks; 18
    // × 18 × 4 is 1296 bytes.
    ASSERT_EQ(picture.width, 18);
    ASSERT_EQ(picture.height, 18);
    ASSERT_EQ(picture.rgba.size(), 18u * 18u * 4u);
    // Each pixel lands in exactly one bucket; "other" catches any colour outside the expected
    // three, such as a blended edge or another status's colour.
    int fills = 0, rings = 0, clear = 0, other = 0;
    for (int y = 0; y < 18; ++y) {
      for (int x = 0; x < 18; ++x) {
        const Rgba p = pixel(picture, x, y);
        if (p == c.fill) {
          ++fills;
        } else if (p == c.ring) {
          ++rings;
        } else if (p == kClear) {
          ++clear;
        } else {
          ++other;
        }
      }
    }
    EXPECT_EQ(fills, c.fills);
    EXPECT_EQ(rings, c.rings);
    // The transparent count follows from the other two: idle gives 324 - 76 - 68 = 180, and the
    // other two statuses give 324 - 120 - 72 = 132.
    EXPECT_EQ(clear, 324 - c.fills - c.rings);
    EXPECT_EQ(other, 0);
  }
}

// Only an exact match is accepted: a change of case, a leading or trailing space, and the empty
// string are all rejected, and the error repeats the input verbatim.
TEST(MenuBarStatus, ParsesOnlyTheThreeLowerCaseNames) {
  struct Case {
    const char* text;
    std::optional<MenuBarStatus> expected;
  };
  const Case cases[] = {
      {"idle", MenuBarStatus::idle},   {"listening", MenuBarStatus::listening},
      {"error", MenuBarStatus::error}, {"Listening", std::nullopt},
      {"IDLE", std::nullopt},          {" idle", std::nullopt},
      {"error ", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
    auto parsed = parse_menu_bar_status(c.text);
    if (c.expected) {
      // On failure the parse error is printed next to the assertion.
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), std::string("unsupported transcript status: ") + c.text);
    }
  }
}

// SetUp creates the tray with the idle picture and the idle tooltip, an empty menu and a callback
// that does nothing, then clears the journal so the tray's creation does not show up in later
// checks.
class MenuBarIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.create_tray(kMenuBarIconId, menu_bar_picture(MenuBarStatus::idle), "Velmora Voice", {},
                                  [](std::string_view) {}));
    shell.clear_journal();
  }
  // at() throws when the id is absent, so every test on this fixture depends on SetUp having
  // created the tray.
  FakeShell::Tray& tray() { return shell.trays.at(std::string(kMenuBarIconId)); }

  FakeShell shell;
};

TEST_F(MenuBarIconTest, SetTranscriptStatusSwitchesPictureAndTooltip) {
  struct Case {
    const char* status;
    MenuBarStatus picture;
    const char* tooltip;
  };
  // The order error, listening, idle makes each step differ from the state before it, ending back
  // on the starting idle status.
  const Case cases[] = {
      {"error", MenuBarStatus::error, "Velmora Voice - Error"},
      {"listening", MenuBarStatus::listening, "Velmora Voice - Listening"},
      {"idle", MenuBarStatus::idle, "Velmora Voice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(set_transcript_status(shell, c.status));
    EXPECT_EQ(tray().picture, menu_bar_picture(c.picture));
    EXPECT_EQ(tray().tooltip, c.tooltip);
  }
  EXPECT_EQ(pixel(menu_bar_picture(MenuBarStatus::error), 8, 8), kErrorFill);
}

TEST_F(MenuBarIconTest, UnsupportedStatusLeavesTheIconAlone) {
  auto set = set_transcript_status(shell, "Listening");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "unsupported transcript status: Listening");
  // The parse fails before any shell call, so the journal stays empty.
  EXPECT_TRUE(shell.journal().empty());
  EXPECT_EQ(tray().tooltip, "Velmora Voice");
}

TEST_F(MenuBarIconTest, UpdateFailures) {
  // A failed picture leaves the tooltip alone.
  shell.fail("set_tray_picture", "no pixbuf");
  auto set = update_menu_bar_icon(shell, MenuBarStatus::listening);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "failed to update menu bar icon: no pixbuf");
  EXPECT_EQ(shell.journal(), std::vector<std::string>{"set_tray_picture velmora-menu"});
  EXPECT_EQ(tray().tooltip, "Velmora Voice");

  shell.succeed("set_tray_picture");
  shell.fail("set_tray_tooltip", "gone");
  // The picture call now succeeds and changes the tray, and nothing rolls it back when the tooltip
  // call fails after it.
  set = update_menu_bar_icon(shell, MenuBarStatus::listening);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "failed to update menu bar tooltip: gone");
  EXPECT_EQ(tray().picture, menu_bar_picture(MenuBarStatus::listening));
}

// No tray is created here, so the lookup fails before any call is journaled.
TEST(MenuBarIcon, MissingIcon) {
  FakeShell shell;
  auto set = set_transcript_status(shell, "idle");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "menu bar icon was not found");
  EXPECT_TRUE(shell.journal().empty());
}

}  // namespace
}  // namespace velmora
