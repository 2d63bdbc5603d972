/*
 * Tests that fix ResultCodeText's table in place. Listed codes must keep their exact wording,
 * including its spelling. A code given in unsigned 16-bit form must map to the same text as the
 * negative code. Unlisted codes must yield a non-null empty string that can go straight into a
 * formatted line. Every code in a fixed list and in the −25011 to −25159 range must have text
 * exactly where the table lists it.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "driver/Kestrune.h"
#include "player/core/ResultCodes.h"

namespace brivanel {
namespace {

TEST(ResultCodeText, KnownCodesKeepTheirExactWording) {
  struct Case {
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {errNone, "(ok)"},
      {errGeneral, "(general system error)"},
      {errNotOpened, "(couldn't rd/wr/ct/st: driver not opened)"},
      {errIO, "(I/O error (bummers))"},
      {errOpenForWrite, "(file already open with with write perm)"},
      {errSlotPRAMRecord, "(error occured during _sGetPRAMRec)"},
      {errNullStorage, "('dCtlStorage' null)"},
      {errNoTransferAck, "(the board did not acknowledge a transfer)"},
      {errBadTranslationFile, "(bad translation file)"},
      {errPvSoundmapPlay, "(preview: cannot play soudmap)"},
      {errPvPlayEndedEof, "(preview: play back ended because EOF)"},
      {errPvPlaybackEndedEof, "(preview: playback ended because EOF)"},
      {errPvWindowSetup, "(preview: mv_imgsize/mv_org/mv_pos/mv_window/mv_info/mx_trigger/mv_show failed)"},
      {errBadEpFile, "(bad EP file content)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ResultCodeText(c.code), c.text) << c.code;
}

// Each value is 65536 plus a negative code; for example, 65519 = 65536 − 17, so it reads as −17.
TEST(ResultCodeText, UnsignedFormsAreTheSameCodes) {
  EXPECT_STREQ(ResultCodeText(40405), "(preview: play back ended because EOF)");
  EXPECT_STREQ(ResultCodeText(40399), "(preview: playback ended because EOF)");
  EXPECT_STREQ(ResultCodeText(65519), "(control error)");
  EXPECT_STREQ(ResultCodeText(40525), "('dCtlStorage' null)");
}

TEST(ResultCodeText, UnlistedCodesHaveTheEmptyText) {
  const std::int32_t unlisted[] = {errDriveNotReady, errAccessDenied, 1,           -1,
                                   -25019,           errDiskFull,     errFileBusy, errDriveFunctionNotSupported};
  for (std::int32_t code : unlisted) {
    // The text is never null, so it can be passed to %s. The snprintf below shows that an unlisted
    // code leaves the line ending in a space before the newline.
    ASSERT_NE(ResultCodeText(code), nullptr);
    EXPECT_STREQ(ResultCodeText(code), "") << code;
  }
  char line[80];
  std::snprintf(line, sizeof line, ">>> DrvrControl/DrvrStatus error: %hd %s\n", static_cast<short>(-65),
                ResultCodeText(-65));
  EXPECT_STREQ(line, ">>> DrvrControl/DrvrStatus error: -65 \n");
}

TEST(ResultCodeText, EveryCodeOfTheTableHasAText) {
  const std::int32_t codes[] = {-17, -18, -19, -20, -23, -24, -25,  -27,  -28,  -36,  -37,  -38,   -39,   -40,  -42,
                                -43, -48, -49, -50, -51, -61, -108, -120, -292, -300, -314, -1300, -1301, -1302};
  for (std::int32_t code : codes) EXPECT_STRNE(ResultCodeText(code), "") << code;
  for (std::int32_t code = -25011; code >= -25159; --code) {
    // Between −25011 and −25024, every code has text except −25014, −25019, −25022 and −25023.
    // From −25025 to −25119 no code has text, and from −25120 down every code has text. For
    // example, −25100 is empty and −25130 is listed.
    const bool listed =
        code >= -25024 ? (code != -25014 && code != -25019 && code != -25022 && code != -25023) : code <= -25120;
    EXPECT_EQ(std::string(ResultCodeText(code)).empty(), !listed) << code;
  }
}

}  // namespace
}  // namespace brivanel
