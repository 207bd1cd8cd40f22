/*
 * Checks both directions of the date conversion: texts with "Z" or a numeric offset must parse to
 * epoch seconds, texts without a zone or with a malformed date must give nothing, and epoch
 * seconds must format as GMT text ending in "Z".
 */
#include "calendar-bridge/iso_time.h"

#include <gtest/gtest.h>

namespace velmora::calendar_bridge {
namespace {

// Four forms of one moment: 10:30 at +09:00 and 20:30 on the previous day at -05:00 both come out
// as 01:30 GMT, and fraction digits never change the seconds.
TEST(IsoTimeTest, TextsWithAZoneAreMoments) {
  struct Case {
    const char* text;
    std::time_t seconds;
  };
  // 2026-12-14T01:30:00Z is 1797211800.
  const Case cases[] = {
      {"2026-12-14T01:30:00Z", 1797211800},      {"2026-12-14T01:30:00.250Z", 1797211800},
      {"2026-12-14T10:30:00+09:00", 1797211800}, {"2026-12-14T10:30:00.5+0900", 1797211800},
      {"2026-12-13T20:30:00-05:00", 1797211800}, {"1970-01-01T00:00:00Z", 0},
      {"2028-02-29T00:00:00Z", 1835395200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso_with_zone(c.text), c.seconds) << c.text;
  }
  EXPECT_EQ(format_iso_utc(1797211800), "2026-12-14T01:30:00Z");
  EXPECT_EQ(format_iso_utc(0), "1970-01-01T00:00:00Z");
}

TEST(IsoTimeTest, TextsWithoutAZoneOrWithAnImpossibleDateGiveNothing) {
  // Refused here: no zone, a space instead of "T", month 13, February 29 outside a leap year, hour
  // 24, trailing text, a one-digit offset, an empty fraction and a leading space.
  for (const char* text :
       {"", "2026-12-14T10:30:00", "2026-12-14T10:30:00.000", "2026-12-14 10:30:00Z", "2026-12-14",
        "2026-13-01T00:00:00Z", "2027-02-29T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T10:30:00Zjunk",
        "2026-12-14T10:30:00+9", "2026-12-14T10:30:00.Z", " 2026-12-14T10:30:00Z"}) {
    EXPECT_EQ(parse_iso_with_zone(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velmora::calendar_bridge
