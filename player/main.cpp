// brivanel: the player, in its window or, with --headless, without one. Both run the same start-up.
#include <cstdio>
#include <string>
#include <vector>

#include "player/core/AppSettings.h"
#include "player/core/StartUp.h"
#include "player/headless/HeadlessPlayer.h"
#ifdef BRIVANEL_WINDOW
#include "player/gui/BrivanelApp.h"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  brivanel::CommandLine line;
  std::string error;
  if (!brivanel::ParseCommandLine(args, line, error)) {
    std::fprintf(stderr, "brivanel: %s\n", error.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(std::string(brivanel::Usage()).c_str(), stdout);
    return 0;
  }
  if (line.headless) return brivanel::RunHeadless(line.play, brivanel::LoadAppSettings());
#ifdef BRIVANEL_WINDOW
  brivanel::WindowOptions window;
  window.play = line.play;
  window.screenshot = line.screenshot;
  return brivanel::RunWindow(argc, argv, window);
#else
  std::fprintf(stderr, "brivanel: this build runs without a window only; use --headless (try --help)\n");
  return 2;
#endif
}
