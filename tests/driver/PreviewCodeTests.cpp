// The preview mailbox codes against the board's preview program (the driver open in preview mode,
// PREVIEW downloaded): the checks that refuse a code, what a refused code still writes, and the
// commands the preview program takes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/DriverHost.h"

namespace {

using namespace driver_tests;

constexpr std::uint32_t kName = 0x20C4;
constexpr std::uint32_t kParams = 0x2134;
constexpr std::uint32_t kCommand = 0x2182;
constexpr std::uint32_t kState = 0x2186;
constexpr std::uint16_t kReady = 16;
constexpr std::uint16_t kPlaying = 1;
constexpr std::uint16_t kStill = 2;

class PreviewCodes : public OpenDriver {
 protected:
  void SetUp() override { Open(kPreviewConfig); }

  std::uint16_t ParamWord(std::uint32_t offset) { return host.Bus().ReadWord(kParams + offset); }
  // The name argument in the window, up to its zero byte.
  std::string Name() {
    std::string name(112, '\0');
    host.Bus().CopyOut(kName, std::as_writable_bytes(std::span(name)));
    return name.substr(0, name.find('\0'));
  }
  void MarkName() { host.Bus().CopyIn(kName, std::as_bytes(std::span(kNameMarker, sizeof kNameMarker))); }
  std::vector<std::uint16_t> Taken() { return Seen().previewCommands; }
  // Waits until the board has taken the last command and is in state.
  bool Reached(std::uint16_t state) {
    return WaitUntil([&] { return host.StatusValue(856) == 1 && host.StatusValue(852) == state; });
  }

  static constexpr char kNameMarker[] = "MARKER";
};

TEST_F(PreviewCodes, TheBoardsPreviewProgramIsReady) {
  EXPECT_EQ(host.StatusValue(850), 0x1Fu);
  EXPECT_EQ(host.StatusValue(852), kReady);
  EXPECT_EQ(host.StatusValue(856), 1u);
  EXPECT_EQ(host.StatusValue(851), 0u);
  EXPECT_TRUE(Seen().previewRunning);
}

TEST_F(PreviewCodes, AFailedCheckReturnsBadParamAndWritesNothingMore) {
  FarBuffer movie = CString("MOVIE.MPG");
  FarBuffer empty = CString("");
  struct Case {
    const char* what;
    bool control;
    std::uint16_t code;
    Args args;
    bool writes84;  // the 0x84 at +0x08 comes before the checks
  };
  const Case cases[] = {
      {"750 with a1 = 9", true, 750, {movie.Far(), 9}, true},
      {"750 with a1 = 0", true, 750, {movie.Far(), 0}, true},
      {"750 without a name", true, 750, {0, 1}, true},
      {"750 with an empty name", true, 750, {empty.Far(), 1}, true},
      {"764 without a name", true, 764, {0}, true},
      {"771 with an empty name", true, 771, {empty.Far()}, true},
      {"772 with an empty name", true, 772, {empty.Far()}, true},
      {"751 while ready", true, 751, {}, false},
      {"752 while ready", true, 752, {}, false},
      {"756 without a name", true, 756, {0, 5}, false},
      {"760 without a name", true, 760, {0}, false},
      {"763 while ready", true, 763, {}, false},
      {"767 while ready", true, 767, {1}, false},
      {"768 with a0 = 1", true, 768, {1}, false},
      {"853 while ready", false, 853, {}, false},
      {"854 while ready", false, 854, {}, false},
      {"855 while ready", false, 855, {}, false},
  };
  for (const Case& c : cases) {
    host.Bus().WriteWord(kParams + 0x08, 0);
    host.Bus().WriteWord(kParams + 0x30, 7);
    MarkName();
    Args results{};
    const std::int16_t result = c.control ? host.Control(c.code, c.args) : host.Status(c.code, results);
    EXPECT_EQ(result, errBadParam) << c.what;
    EXPECT_EQ(ParamWord(0x08), c.writes84 ? 0x84 : 0) << c.what;
    EXPECT_EQ(ParamWord(0x30), 7) << c.what;
    EXPECT_EQ(Name(), kNameMarker) << c.what;
    EXPECT_EQ(host.Bus().ReadWord(kCommand), 0) << c.what;
  }
  EXPECT_TRUE(Taken().empty());
  EXPECT_EQ(host.StatusValue(852), kReady);
}

TEST_F(PreviewCodes, CommandsReachThePreviewProgram) {
  // 771 without a name: command 42 and the name left as it is.
  MarkName();
  ASSERT_EQ(host.Control(771, {0}), errNone);
  EXPECT_EQ(ParamWord(0x08), 0x84);
  ASSERT_TRUE(Reached(kStill));
  EXPECT_EQ(Name(), kNameMarker);
  EXPECT_EQ(Taken(), std::vector<std::uint16_t>{42});
  EXPECT_EQ(host.StatusValue(851), 0u);

  ASSERT_EQ(host.Control(753), errNone);
  ASSERT_TRUE(Reached(kReady));

  FarBuffer movie = CString("MOVIE.MPG");
  ASSERT_EQ(host.Control(750, {movie.Far(), 1}), errNone);
  EXPECT_EQ(ParamWord(0x30), 1);
  ASSERT_TRUE(Reached(kPlaying));
  EXPECT_EQ(Name(), "MOVIE.MPG");

  Args results{};
  ASSERT_EQ(host.Status(855, results), errNone);
  EXPECT_EQ(results[0], 30u);
  EXPECT_EQ(results[1], 768u);
  EXPECT_EQ(results[2], 480u);

  // 768 takes slow-play modes 2..8, and only while playing.
  EXPECT_EQ(host.Control(768, {1}), errBadParam);
  EXPECT_EQ(host.Control(768, {9}), errBadParam);
  EXPECT_EQ(ParamWord(0x30), 1);
  EXPECT_EQ(host.Control(768, {2}), errNone);
  EXPECT_EQ(ParamWord(0x30), 2);
  // Pause and freeze need normal play (mode 1).
  EXPECT_EQ(host.Control(751), errBadParam);
  EXPECT_EQ(host.Control(763), errBadParam);
  ASSERT_EQ(host.Control(752), errNone);
  EXPECT_EQ(ParamWord(0x30), 1);
  ASSERT_TRUE(Reached(kPlaying));
  ASSERT_EQ(host.Control(763), errNone);
  ASSERT_TRUE(Reached(kStill));
  EXPECT_EQ(Taken(), (std::vector<std::uint16_t>{42, 33, 30, 32, 40}));
}

TEST_F(PreviewCodes, CommandTakenReportsZeroUntilTheBoardHasTakenIt) {
  EXPECT_EQ(host.StatusValue(856), 1u);
  host.HoldBoard();
  ASSERT_TRUE(WaitUntil([&] { return !Seen().running; }));
  ASSERT_EQ(host.Control(753), errNone);
  EXPECT_EQ(host.Bus().ReadWord(kCommand), 33);
  EXPECT_EQ(host.StatusValue(856), 0u);
  // A second command before the first is taken replaces it.
  ASSERT_EQ(host.Control(762), errNone);
  EXPECT_EQ(host.StatusValue(856), 0u);
  EXPECT_TRUE(Taken().empty());
  host.ReleaseBoard();
  EXPECT_TRUE(WaitUntil([&] { return host.StatusValue(856) == 1; }));
  EXPECT_EQ(Taken(), std::vector<std::uint16_t>{39});
  EXPECT_EQ(host.Bus().ReadWord(kState), kReady);
}

}  // namespace
