// The headless player's standard output: the board console's CR LF line ends as plain LF, however
// the stream is cut into pieces, and every other byte as it came.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/core/PlainLines.h"

namespace brivanel {
namespace {

std::string Through(const std::vector<std::string>& pieces) {
  PlainLines plain;
  std::string out;
  for (const std::string& piece : pieces) out += plain.Take(piece);
  return out + plain.Finish();
}

TEST(PlainLines, TheCrOfEachCrLfIsDroppedWhereverThePiecesEnd) {
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  };
  const Case cases[] = {
      {{"$ dir\r\nA.TXT\r\n"}, "$ dir\nA.TXT\n"},
      {{"line\r", "\nnext\r", "\n"}, "line\nnext\n"},
      {{"line\r", "", "\n"}, "line\n"},
      {{"a\r", "b\r\n"}, "a\rb\n"},  // a CR on its own stays
      {{"a\r\r\n"}, "a\r\n"},        // only the CR right before the LF goes
      {{"a\r", "\r", "\n"}, "a\r\n"},
      {{"plain\nlines\n"}, "plain\nlines\n"},
      {{"no end\r"}, "no end\r"},  // the held CR comes out at the end
      {{"\x11\x13\x1b[2J\r\n"}, "\x11\x13\x1b[2J\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& piece : c.pieces) shown += "[" + piece + "]";
    EXPECT_EQ(Through(c.pieces), c.expected) << shown;
  }
}

}  // namespace
}  // namespace brivanel
