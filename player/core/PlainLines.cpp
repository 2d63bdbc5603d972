/*
 * Drops the CR of each CR LF in a stream that arrives in pieces; holdingCr_ carries a trailing CR
 * from one Take to the next, and Finish releases it.
 */
#include "player/core/PlainLines.h"

namespace brivanel {

std::string PlainLines::Take(std::string_view piece) {
  std::string text;
  text.reserve(piece.size() + 1);
  for (const char c : piece) {
    // A held CR is emitted unless an LF follows it. For example, "\r\r\n" gives "\r\n".
    if (holdingCr_ && c != '\n') text += '\r';
    holdingCr_ = c == '\r';
    if (!holdingCr_) text += c;
  }
  return text;
}

std::string PlainLines::Finish() {
  const bool held = holdingCr_;
  holdingCr_ = false;
  return held ? "\r" : "";
}

}  // namespace brivanel
