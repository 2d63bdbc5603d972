// The MPEG preview's counter text, without a window.
#include <gtest/gtest.h>

#include "player/core/PreviewPanel.h"

namespace brivanel {
namespace {

TEST(PreviewText, TimeShowsHoursMinutesAndSeconds) {
  EXPECT_EQ(PreviewTimeText(0x01021E00), "01:02:30");
  EXPECT_EQ(PreviewTimeText(0x00000017), "00:00:00");
  EXPECT_EQ(PreviewTimeText(0x173B3B00), "23:59:59");
}

TEST(PreviewText, ByteOfAHundredOrMoreGoesBeyondNine) {
  EXPECT_EQ(PreviewTimeText(0x64000000), ":0:00:00");
  EXPECT_EQ(PreviewTimeText(0x00FF0000), "00:I5:00");
}

}  // namespace
}  // namespace brivanel
