/*
 * Tests kestrune::MakeFullPathName, which joins a root, an optional current directory and a
 * slash-separated name into a backslash path ending in a separator. A case table covers a leading
 * "/h0", "..", runs of dots, and names refused with errBadName. A length test puts the limit
 * between 253 and 254 result characters. A randomized test checks that no name leaves the root or
 * keeps a ".." component. Where a name is refused, the output holds just the root.
 */
#include <string>

#include <gtest/gtest.h>

#include "driver/DRVRRBFM.h"

namespace {

using namespace kestrune;

struct Resolution {
  std::int16_t result;
  std::string path;
};

Resolution Resolve(const std::string& root, const std::string& current, const std::string& name) {
  // The "garbage" seed shows up in a result if the function leaves the buffer unwritten.
  char out[256] = "garbage";
  const std::int16_t result = MakeFullPathName(root.c_str(), current.c_str(), name.c_str(), out);
  return {result, out};
}

TEST(MakeFullPathName, ResolvesAgainstTheRootAndTheCurrentDirectory) {
  const std::string root = "C:\\OS9\\H0\\";
  struct Case {
    std::string current;
    std::string name;
    std::int16_t result;
    std::string path;
  };
  // From these cases, a run of n dots after a component climbs n-1 levels, and no climb goes above
  // the root, as "../x" and "a/b/....". A lone "." is accepted, but "./" inside a name,
  // backslashes and "//" are refused.
  const Case cases[] = {
      {"", "cmds/dir", errNone, "C:\\OS9\\H0\\cmds\\dir\\"},
      {"", "/h0/cmds", errNone, "C:\\OS9\\H0\\cmds\\"},
      {"", "a/b/../c", errNone, "C:\\OS9\\H0\\a\\c\\"},
      {"", "a/...", errNone, "C:\\OS9\\H0\\"},
      {"", "a/./b", errBadName, "C:\\OS9\\H0\\"},
      {"", ".", errNone, "C:\\OS9\\H0\\"},
      {"C:\\OS9\\H0\\cmds\\", ".", errNone, "C:\\OS9\\H0\\cmds\\"},
      {"C:\\OS9\\H0\\cmds\\", "dir", errNone, "C:\\OS9\\H0\\cmds\\dir\\"},
      {"C:\\OS9\\H0\\cmds\\", "../sys", errNone, "C:\\OS9\\H0\\sys\\"},
      {"", "../x", errNone, "C:\\OS9\\H0\\x\\"},
      {"", "a/b/....", errNone, "C:\\OS9\\H0\\"},
      {"", "a/b/../../../../etc", errNone, "C:\\OS9\\H0\\etc\\"},
      {"", "//h0/x", errBadName, "C:\\OS9\\H0\\"},
      {"", "/h0", errNone, "C:\\OS9\\H0\\"},
      {"", "a\\..\\..\\etc", errBadName, "C:\\OS9\\H0\\"},
      {"", "file.", errNone, "C:\\OS9\\H0\\file.\\"},
  };
  for (const Case& c : cases) {
    const Resolution r = Resolve(root, c.current, c.name);
    EXPECT_EQ(r.result, c.result) << c.current << " + " << c.name;
    EXPECT_EQ(r.path, c.path) << c.current << " + " << c.name;
  }
}

TEST(MakeFullPathName, ALongResultFailsAndLeavesTheRoot) {
  const std::string root = "/tmp/h0/";
  const std::string name(246, 'n');
  EXPECT_EQ(Resolve(root, "", name.substr(0, 244)).result, errNone);  // 8 + 245 = 253 characters
  const Resolution r = Resolve(root, "", name.substr(0, 245));        // 8 + 246 = 254 characters
  EXPECT_EQ(r.result, errBadName);
  EXPECT_EQ(r.path, root);
}

}  // namespace

namespace {

TEST(MakeFullPathName, NoNameClimbsAboveTheRoot) {
  const std::string root = "/srv/h0/";
  // A linear congruential generator over these five characters makes 20000 names of 1 to 16
  // characters. Odd rounds start two levels below the root.
  const char alphabet[] = {'a', '.', '/', 'b', '.'};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    const int length = 1 + static_cast<int>(seed % 16);
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      name += alphabet[(seed >> 16) % sizeof alphabet];
    }
    const Resolution r = Resolve(root, round % 2 == 0 ? "" : "/srv/h0/a\\b\\", name);
    ASSERT_EQ(r.path.rfind(root, 0), 0u) << name;
    if (r.result != errNone) continue;
    // The leading backslash lets a ".." in the first component match the search as well.
    const std::string below = "\\" + r.path.substr(root.size());
    EXPECT_EQ(below.find("\\..\\"), std::string::npos) << name << " -> " << r.path;
  }
}

}  // namespace
