// The driver's view of a test window: the window mapped through MapBoard, as the driver maps the
// real board, under a name of the test's own.
#pragma once

#include <gtest/gtest.h>

#include "driver/Kestrune.h"
#include "driver/PCGLUE.h"
#include "platform/WindowBus.h"
#include "tests/support/TestWindow.h"

class MappedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint16_t slot = 0xFFFF;
    ASSERT_EQ(kestrune::MapBoard(boardBase, slot), errNone);
    EXPECT_EQ(slot, 0);
    gConfRegValue = 0xFF;
  }
  void TearDown() override { kestrune::UnmapBoard(boardBase); }
  FarPtr At(std::uint32_t offset) const { return platform::FarAdd(boardBase, offset); }
  platform::WindowBus& Bus() { return window.Bus(); }

  testing_support::TestWindow window;
  testing_support::ScopedWindowSettings settings{window.Name()};
  FarPtr boardBase = 0;
};
