// The board's SHA-256 against the test vectors of FIPS 180-4.
#include <string>

#include <gtest/gtest.h>

#include "board/Sha256.h"

namespace {

// Cuts the text into pieces of piece bytes, the last one shorter when the size is not a multiple;
// an empty text makes no Update call, so the empty vector checks Finish with nothing fed.
std::string Digest(const std::string& text, std::size_t piece) {
  board::Sha256 sha;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string part = text.substr(at, piece);
    sha.Update(std::as_bytes(std::span(part.data(), part.size())));
  }
  return board::DigestHex(sha.Finish());
}

TEST(Sha256, GivesTheStandardsDigestsWhateverThePiecesFedIn) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // A piece of 7 never divides a 64-byte block, so pieces straddle block edges; 64 feeds one
    // block per call; size + 1 hands the whole text over in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}, c.text.size() + 1}) {
      // Pieces of 1 and 7 are skipped for the million-byte text, which would take a million or
      // about 143 thousand calls.
      if (piece < 64 && c.text.size() > 1000) continue;
      EXPECT_EQ(Digest(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, StartsOverAfterEachDigest) {
  board::Sha256 sha;
  const std::string abc = "abc";
  sha.Update(std::as_bytes(std::span(abc.data(), abc.size())));
  // The digest is dropped; the second one must equal the one-shot digest of "abc", so Finish must
  // leave the hasher as new.
  sha.Finish();
  sha.Update(std::as_bytes(std::span(abc.data(), abc.size())));
  EXPECT_EQ(board::DigestHex(sha.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
