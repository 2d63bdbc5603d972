// Mouse emulation on the real widgets: the pointer records as the board finds them in its
// user-communication area, and the interrupts that announce them.
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <array>

#include "driver/WindowMap.h"
#include "player/core/Commands.h"
#include "tests/player/WindowRig.h"

namespace brivanel::player_test {
namespace {

// Base address of the user-communication area in the board's window.
constexpr std::uint32_t kUserComm = kestrune::kUcmArea;

// One record as the board reads it (big-endian words).
struct BoardRecord {
  std::int16_t moveX;
  std::int16_t moveY;
  int buttons;
  int fresh;
  std::uint32_t interrupts;
};

// Words come back unsigned and are cast to int16_t so that leftward or upward moves read as
// negative. Offsets 0 and 2 hold the board's own pointer position, which the move step writes.
BoardRecord Read(platform::WindowBus& bus) {
  return {static_cast<std::int16_t>(bus.ReadWord(kUserComm + 4)),
          static_cast<std::int16_t>(bus.ReadWord(kUserComm + 6)), bus.ReadByte(kUserComm + 8),
          bus.ReadByte(kUserComm + 9), bus.StrobeCount(platform::Strobe::interrupt)};
}

// The first twelve bytes of the area, used to show that a step left it untouched byte for byte.
std::array<std::uint8_t, 12> Bytes(platform::WindowBus& bus) {
  std::array<std::uint8_t, 12> bytes{};
  for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = bus.ReadByte(kUserComm + i);
  return bytes;
}

// Sends a mouse event straight to the view's viewport. The local position is always 20,20; only
// the global position varies, and the move step depends on it.
void Send(CBrivanelView& view, QEvent::Type type, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {},
          QPoint global = QPoint(200, 150)) {
  // Releases and moves carry no held buttons; presses and double clicks hold the button they
  // report.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : button;
  QMouseEvent event(type, QPointF(20, 20), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                    modifiers);
  QCoreApplication::sendEvent(view.viewport(), &event);
}

TEST(WindowMouse, RecordsAsTheBoardReceivesThem) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::emulateMouse);
  rig.Do("the buttons", [&] {
    EXPECT_EQ(rig.Frame().MessageText(), "Hold Ctrl key and click left button to end mouse emulation");
    EXPECT_TRUE(rig.Frame().Action(command::emulateMouse)->isChecked());
    platform::WindowBus& bus = rig.BoardWindow();
    CBrivanelView& view = rig.View();
    // Counted from here, so interrupts raised before this step do not affect the expected counts.
    const std::uint32_t before = Read(bus).interrupts;
    auto expect = [&](int buttons, std::uint32_t interrupts, const char* what) {
      const BoardRecord record = Read(bus);
      EXPECT_EQ(record.buttons, buttons) << what;
      EXPECT_EQ(record.moveX, 0) << what;
      EXPECT_EQ(record.moveY, 0) << what;
      EXPECT_EQ(record.fresh, 1) << what;
      EXPECT_EQ(record.interrupts, before + interrupts) << what;
    };
    Send(view, QEvent::MouseButtonPress, Qt::LeftButton);
    expect(1, 1, "left down");
    Send(view, QEvent::MouseButtonRelease, Qt::LeftButton);
    // Each event raises exactly one interrupt: the count after n events is before + n.
    expect(0, 2, "left up");
    Send(view, QEvent::MouseButtonDblClick, Qt::LeftButton);
    expect(1, 3, "left double click");
    Send(view, QEvent::MouseButtonPress, Qt::RightButton);
    expect(2, 4, "right down");
    Send(view, QEvent::MouseButtonRelease, Qt::RightButton);
    expect(0, 5, "right up");
    Send(view, QEvent::MouseButtonDblClick, Qt::RightButton);
    // A right double click records 1, the same as a left one, not the 2 of a right press.
    expect(1, 6, "right double click");
    // Ctrl with the right button does not end emulation.
    Send(view, QEvent::MouseButtonPress, Qt::RightButton, Qt::ControlModifier);
    expect(2, 7, "ctrl right down");
    EXPECT_TRUE(rig.Doc().MouseEmulation());
  });
  rig.Do("a move", [&] {
    platform::WindowBus& bus = rig.BoardWindow();
    // Where the board's pointer is now.
    bus.WriteWord(kUserComm, 120);
    bus.WriteWord(kUserComm + 2, 80);
    Send(rig.View(), QEvent::MouseMove, Qt::NoButton, {}, QPoint(500, 400));
    const BoardRecord record = Read(bus);
    EXPECT_EQ(record.moveX, 380);
    EXPECT_EQ(record.moveY, 320);
    EXPECT_EQ(record.buttons, 0);
    EXPECT_EQ(rig.Doc().LastBoardX(), 120);
    EXPECT_EQ(rig.Doc().LastBoardY(), 80);
  });
  rig.Do("ctrl with a left click ends it and sends nothing", [&] {
    platform::WindowBus& bus = rig.BoardWindow();
    // Snapshot taken before the Ctrl click; the same bytes and interrupt count afterwards show
    // that neither the click nor the later move reached the board.
    const auto bytes = Bytes(bus);
    const std::uint32_t interrupts = Read(bus).interrupts;
    Send(rig.View(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::ControlModifier);
    Send(rig.View(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::ControlModifier);
    Send(rig.View(), QEvent::MouseMove, Qt::NoButton, {}, QPoint(10, 10));
    EXPECT_EQ(Bytes(bus), bytes);
    EXPECT_EQ(Read(bus).interrupts, interrupts);
    EXPECT_FALSE(rig.Doc().MouseEmulation());
    EXPECT_EQ(rig.Frame().MessageText(), "Ready");
    EXPECT_FALSE(rig.Frame().Action(command::emulateMouse)->isChecked());
  });
  rig.RunSteps();
}

}  // namespace
}  // namespace brivanel::player_test
