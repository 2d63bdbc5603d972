// The board console's stream as plain lines, for the headless player's standard output: a user
// piping it into grep or a file gets lines ended by a plain LF. The console ends its lines with
// CR LF; the CR of each CR LF is dropped and every other byte passes as it is. The stream comes in
// pieces, so a CR that ends a piece is held until the next piece shows whether an LF follows it.
// (The terminal window keeps the raw stream: it draws CR and LF as the terminal they come from.)
#pragma once

#include <string>
#include <string_view>

namespace brivanel {

class PlainLines {
 public:
  // The piece's text as plain lines; a CR at its end is held back.
  std::string Take(std::string_view piece);
  // A CR still held back, at the end of the stream.
  std::string Finish();

 private:
  bool holdingCr_ = false;
};

}  // namespace brivanel
