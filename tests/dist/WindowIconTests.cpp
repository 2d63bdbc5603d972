// The windows of the installed player and setup program on a real X server (Xvfb) carry the
// product's icon: the _NET_WM_ICON property that window managers and task bars read holds the
// icon theme's pictures pixel for pixel, and the player's window class is the one its desktop
// entry names, so that a desktop matches the window to the entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Qt before Xlib, whose macros (Status, CursorShape's names) break Qt's headers.
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "tests/dist/DistRig.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace dist_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kApplicationId = "org.brivanel.Brivanel";

// Xvfb on a display number that it picks itself, ended at the end of the test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    std::string error;
    if (!server_.Start(DIST_XVFB, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, false,
                       error)) {
      ADD_FAILURE() << error;
      return;
    }
    if (std::optional<std::string> number = server_.ReadLine(60s); number && !number->empty()) {
      name_ = ":" + *number;
      display_ = XOpenDisplay(name_.c_str());
    }
    if (display_ == nullptr) ADD_FAILURE() << "Xvfb did not start a display";
  }
  ~VirtualDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
    server_.Signal(SIGTERM);
    server_.Wait(10s);
  }
  const std::string& Name() const { return name_; }
  Display* X() const { return display_; }

 private:
  platform::ChildProcess server_;
  std::string name_;
  Display* display_ = nullptr;
};

Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The 32-bit items of a window property (Xlib hands them over as longs).
std::vector<unsigned long> Property(Display* display, Window window, const char* name, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, AtomNamed(display, name), 0, 1L << 24, False, type, &actualType, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    XFree(data);
  }
  return items;
}

// The shown top-level window of process pid, of the window type type (any type when None); 0 when
// there is none within the time limit.
Window WaitForWindow(Display* display, pid_t pid, Atom type, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        const bool shown =
            XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable;
        if (!shown) continue;
        const std::vector<unsigned long> owner = Property(display, children[i], "_NET_WM_PID", XA_CARDINAL);
        const std::vector<unsigned long> types = Property(display, children[i], "_NET_WM_WINDOW_TYPE", XA_ATOM);
        const bool ofType = type == None || std::find(types.begin(), types.end(), type) != types.end();
        if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid) && ofType) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    std::this_thread::sleep_for(200ms);
  }
  return 0;
}

// The pictures of a window's _NET_WM_ICON by their size: width, height, then ARGB pixels row by row.
std::map<int, std::vector<std::uint32_t>> WindowIcons(Display* display, Window window) {
  const std::vector<unsigned long> items = Property(display, window, "_NET_WM_ICON", XA_CARDINAL);
  std::map<int, std::vector<std::uint32_t>> icons;
  for (std::size_t at = 0; at + 2 <= items.size();) {
    const std::size_t width = items[at];
    const std::size_t height = items[at + 1];
    at += 2;
    if (width == 0 || width != height || at + width * height > items.size()) break;
    std::vector<std::uint32_t>& pixels = icons[static_cast<int>(width)];
    for (std::size_t i = 0; i < width * height; ++i) pixels.push_back(static_cast<std::uint32_t>(items[at + i]));
    at += width * height;
  }
  return icons;
}

void ExpectTheProductIcon(Display* display, Window window, const fs::path& share) {
  const std::map<int, std::vector<std::uint32_t>> icons = WindowIcons(display, window);
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE("icon size " + std::to_string(size));
    ASSERT_EQ(icons.count(size), 1u);
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path png = share / "icons" / "hicolor" / folder / "apps" / (std::string(kApplicationId) + ".png");
    const QImage theme = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(theme.size(), QSize(size, size));
    // Qt keeps a window icon premultiplied by its alpha and hands it to X unpremultiplied, which
    // rounds the colour of translucent pixels: compared premultiplied, each channel within one step.
    const std::vector<std::uint32_t>& pixels = icons.at(size);
    int differing = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb shown = qPremultiply(pixels[static_cast<std::size_t>(y * size + x)]);
        const QRgb drawn = qPremultiply(theme.pixel(x, y));
        const int step = std::max({std::abs(qAlpha(shown) - qAlpha(drawn)), std::abs(qRed(shown) - qRed(drawn)),
                                   std::abs(qGreen(shown) - qGreen(drawn)), std::abs(qBlue(shown) - qBlue(drawn))});
        differing += step > 1;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

class WindowIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_.Ok()) << install_.Log();
    ASSERT_NE(display_.X(), nullptr);
    static std::atomic<int> counter{0};
    window_ = "/kestrune-icon-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    environment_.Set("DISPLAY", display_.Name());
    environment_.Set("QT_QPA_PLATFORM", "xcb");
    environment_.Set("KESTRUNE_WINDOW", window_);
    environment_.Set("XDG_CONFIG_HOME", dir_ / "config");
    environment_.Set("XDG_DATA_HOME", dir_ / "data");
    environment_.Set("XDG_RUNTIME_DIR", dir_.Path().string());
    environment_.Unset("LD_LIBRARY_PATH");
  }
  void TearDown() override { platform::RemoveWindowObject(window_); }

  fs::path Program(const std::string& name) const { return install_.Prefix() / BinDir() / name; }
  fs::path Share() const { return install_.Prefix() / DataDir(); }

  StagedInstall install_;
  VirtualDisplay display_;
  testing_support::TempFolder dir_;
  testing_support::ScopedEnvironment environment_;
  std::string window_;
};

TEST_F(WindowIconTest, PlayerWindowCarriesTheProductIconAndTheDesktopEntrysClass) {
  const fs::path modules = dir_.Path() / "data" / "brivanel" / "drive_c" / "ONDRISE" / "OS9DRV";
  const Ran made = RunProgram(Program("cdiboard").string(), {"--make-modules", modules.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  dir_.Write("title/README.TXT", "A title\r\n");
  const Ran image = RunProgram(Program("mkcdi").string(), {"--quiet", "-o", dir_ / "title.cd", dir_ / "title"});
  ASSERT_EQ(image.status, 0) << image.output;
  dir_.Write("console.txt", "sleep 60\n");

  // In its screenshot mode the player saves its window a few seconds into the play and then closes
  // it, which ends the play; the window is there well before.
  platform::ChildProcess player;
  std::string error;
  ASSERT_TRUE(player.Start(Program("brivanel").string(),
                           {dir_ / "title.cd", "--script", dir_ / "console.txt", "--screenshot", dir_ / "window.png"},
                           true, error))
      << error;
  // The main window, not the splash.
  const Window window =
      WaitForWindow(display_.X(), player.Pid(), AtomNamed(display_.X(), "_NET_WM_WINDOW_TYPE_NORMAL"), 120s);
  ASSERT_NE(window, 0u) << "the player's window did not appear";
  ExpectTheProductIcon(display_.X(), window, Share());

  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display_.X(), window, &hint), 0);
  const std::string windowClass = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  const std::string entry = ReadFile(Share() / "applications" / (std::string(kApplicationId) + ".desktop"));
  EXPECT_THAT(entry, ::testing::HasSubstr("\nStartupWMClass=" + windowClass + "\n"));

  while (player.ReadLine(120s)) {
  }
  EXPECT_TRUE(player.Wait(60s).has_value()) << "the player did not end after its screenshot";
}

TEST_F(WindowIconTest, SetupWindowCarriesTheProductIcon) {
  dir_.Write("disk/INSTALL.INF",
             "[Main Section]\r\nWindowTitle=Brivanel Setup\r\nDirectoryPrompt=C:\\ONDRISE\r\n"
             "Section1=Program Files\r\n\r\n[Program Files]\r\nDescription=The programs\r\nDirectory1=%O\r\n");
  platform::ChildProcess setup;
  std::string error;
  ASSERT_TRUE(setup.Start(Program("brivanel-setup").string(), {"--script", dir_ / "disk/INSTALL.INF"}, true, error))
      << error;
  const Window window = WaitForWindow(display_.X(), setup.Pid(), None, 120s);
  ASSERT_NE(window, 0u) << "the setup program's window did not appear";
  ExpectTheProductIcon(display_.X(), window, Share());
  setup.Signal(SIGTERM);
  EXPECT_TRUE(setup.Wait(30s).has_value());
}

}  // namespace
}  // namespace dist_test
