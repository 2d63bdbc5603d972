/*
 * Exercises the driver's message queue through PushMessage and brivanel::TakeQueuedMessage. The
 * tests check four things: the queue holds 32 messages, a 33rd push is dropped and the first text
 * taken after that gets "..." appended, both indexes return to 0 after 32 pushes and 32 takes, and
 * texts are cut to 79 characters.
 */
#include <string>

#include <gtest/gtest.h>

#include "driver/DRVRLIB.h"
#include "player/core/Diagnostics.h"

namespace {

using namespace kestrune;

class MessageQueue : public ::testing::Test {
 protected:
  void SetUp() override { InitFIFOMessage(queue); }
  std::string Take() {
    std::string text;
    std::uint32_t tag = 0;
    // A false return yields "<empty>", so a take from an empty queue can be compared like any
    // other text.
    return brivanel::TakeQueuedMessage(queue, text, tag) ? text : "<empty>";
  }
  MsgQueue queue{};
};

TEST_F(MessageQueue, ThirtyThirdPushIsDroppedAndTheFirstTakeIsMarked) {
  // Messages 0..31 fill the queue and message 32 is dropped, so count stays 32 and message 32
  // never comes out.
  for (int i = 0; i < 33; ++i) PushMessage(queue, ("message " + std::to_string(i)).c_str(), kTagRBFM);
  EXPECT_EQ(queue.count, 32);
  EXPECT_EQ(Take(), "message 0...");
  EXPECT_EQ(Take(), "message 1");
  for (int i = 2; i < 32; ++i) EXPECT_EQ(Take(), "message " + std::to_string(i));
  EXPECT_EQ(Take(), "<empty>");
}

TEST_F(MessageQueue, IndexesWrapAfterAFullRound) {
  for (int i = 0; i < 32; ++i) PushMessage(queue, "m", kTagCDFM);
  for (int i = 0; i < 32; ++i) Take();
  EXPECT_EQ(queue.writeIndex, 0);
  EXPECT_EQ(queue.readIndex, 0);
  EXPECT_EQ(queue.count, 0);
}

TEST_F(MessageQueue, LongTextsAreCutTo79AndEmptyTextsCount) {
  // Of the 100 characters, 79 survive, and the empty text still takes a slot, so count is 2.
  PushMessage(queue, std::string(100, 'x').c_str(), kTagRBFM);
  PushMessage(queue, "", kTagCDFM);
  EXPECT_EQ(queue.count, 2);
  std::string text;
  std::uint32_t tag = 0;
  ASSERT_TRUE(brivanel::TakeQueuedMessage(queue, text, tag));
  EXPECT_EQ(text, std::string(79, 'x'));
  EXPECT_EQ(tag, kTagRBFM);
  ASSERT_TRUE(brivanel::TakeQueuedMessage(queue, text, tag));
  EXPECT_EQ(text, "");
  EXPECT_EQ(tag, kTagCDFM);
}

}  // namespace
