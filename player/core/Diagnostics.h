// Reading the driver's diagnostic message queue from the host side, one message at a time.
#pragma once

#include <cstdint>
#include <string>

#include "driver/Kestrune.h"

namespace brivanel {

// Takes the oldest message: its text, with "..." appended when the queue was full (messages may
// have been dropped), and its source tag. False when the queue is empty.
bool TakeQueuedMessage(MsgQueue& queue, std::string& text, std::uint32_t& tag);

}  // namespace brivanel
