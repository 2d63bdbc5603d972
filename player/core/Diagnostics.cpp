#include "player/core/Diagnostics.h"

#include <cstring>

namespace brivanel {

bool TakeQueuedMessage(MsgQueue& queue, std::string& text, std::uint32_t& tag) {
  if (queue.count <= 0) return false;
  if (queue.readIndex < 0 || queue.readIndex >= kMessageSlots) queue.readIndex = 0;
  const int slot = queue.readIndex;
  text.assign(queue.texts[slot], strnlen(queue.texts[slot], kMessageLength - 1));
  if (queue.count >= kMessageSlots) text += "...";
  tag = queue.tags[slot];
  queue.count = static_cast<std::int16_t>(queue.count - 1);
  queue.readIndex = static_cast<std::int16_t>((slot + 1) % kMessageSlots);
  return true;
}

}  // namespace brivanel
