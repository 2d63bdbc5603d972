// The command table and the enable and check rules, without a window.
#include <gtest/gtest.h>

#include <set>

#include "player/core/Commands.h"

namespace brivanel {
namespace {

// Every id must be unique, with exactly 32 commands, and an id outside the table must give null.
TEST(CommandRules, EveryNumberOnceWithItsText) {
  std::set<int> numbers;
  for (const CommandInfo& info : AllCommands()) EXPECT_TRUE(numbers.insert(info.id).second) << info.id;
  EXPECT_EQ(numbers.size(), 32u);
  EXPECT_STREQ(FindCommand(command::cdromDrive)->prompt, "Select the type of CD-ROM drive to play ");
  EXPECT_STREQ(FindCommand(command::fmv)->prompt, "Enable or disable FMV ");
  // fileClose carries no prompt, so its prompt is null, not empty.
  EXPECT_EQ(FindCommand(command::fileClose)->prompt, nullptr);
  EXPECT_STREQ(FindCommand(command::about)->menuText, "&About Brivanel...");
  EXPECT_EQ(FindCommand(32786), nullptr);
}

TEST(CommandRules, OpenAndMountNeedADiscModeWithoutAChosenFile) {
  for (int id : {command::fileOpen, command::mount}) {
    // System modes 1 and 2 enable these commands and mode 0 does not; once a file is chosen they
    // are disabled even in mode 1.
    EXPECT_TRUE(CommandStateFor(id, {.systemMode = 1}).enabled);
    EXPECT_TRUE(CommandStateFor(id, {.systemMode = 2}).enabled);
    EXPECT_FALSE(CommandStateFor(id, {.systemMode = 0}).enabled);
    EXPECT_FALSE(CommandStateFor(id, {.systemMode = 1, .fileChosen = true}).enabled);
  }
}

TEST(CommandRules, PreviewsOnlyInPreviewModeAndRunOnlyInCdRtos) {
  for (int id : {command::previewMpeg, command::previewImage, command::previewAudio}) {
    // Previews are enabled in mode 0 with a file chosen and disabled in modes 1 and 2.
    EXPECT_TRUE(CommandStateFor(id, {.systemMode = 0, .fileChosen = true}).enabled);
    EXPECT_FALSE(CommandStateFor(id, {.systemMode = 1}).enabled);
    EXPECT_FALSE(CommandStateFor(id, {.systemMode = 2}).enabled);
  }
  // These three are enabled only in mode 2.
  for (int id : {command::visualShell, command::installQuorvant, command::startQuorvant}) {
    EXPECT_TRUE(CommandStateFor(id, {.systemMode = 2}).enabled);
    EXPECT_FALSE(CommandStateFor(id, {.systemMode = 1}).enabled);
    EXPECT_FALSE(CommandStateFor(id, {.systemMode = 0}).enabled);
  }
}

TEST(CommandRules, ChecksFollowTheDocument) {
  // One context checks many rules at once: videoMode 625 checks PAL and not NTSC, fmv 0 leaves FMV
  // unchecked while rombug 1 checks ROMBUG, and connected false checks Disconnect.
  const CommandContext context{.systemMode = 2,
                               .videoMode = 625,
                               .mouseEmulation = true,
                               .fmv = 0,
                               .rombug = 1,
                               .showMessages = true,
                               .connected = false};
  EXPECT_EQ(CommandStateFor(command::modeCdrtos, context).checked, true);
  EXPECT_EQ(CommandStateFor(command::modeCdi, context).checked, false);
  EXPECT_EQ(CommandStateFor(command::videoPal, context).checked, true);
  EXPECT_EQ(CommandStateFor(command::videoNtsc, context).checked, false);
  EXPECT_EQ(CommandStateFor(command::emulateMouse, context).checked, true);
  EXPECT_EQ(CommandStateFor(command::fmv, context).checked, false);
  EXPECT_EQ(CommandStateFor(command::rombug, context).checked, true);
  EXPECT_EQ(CommandStateFor(command::showMessages, context).checked, true);
  EXPECT_EQ(CommandStateFor(command::connect, context).checked, false);
  EXPECT_EQ(CommandStateFor(command::disconnect, context).checked, true);
  // checked is optional: reset has no check state at all, which differs from being unchecked.
  EXPECT_FALSE(CommandStateFor(command::reset, context).checked.has_value());
}

}  // namespace
}  // namespace brivanel
