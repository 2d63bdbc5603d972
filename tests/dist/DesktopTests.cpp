// The desktop side of the installation, checked by the desktop's own tools: the desktop entry
// (desktop-file-validate), the metainfo (appstreamcli), the icon theme's files, and the file type
// of raw CD-i disc images as the shared MIME database and GIO see it, for images made by the
// installed mkcdi.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <regex>

#include "tests/dist/DistRig.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace dist_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kApplicationId = "org.brivanel.Brivanel";
constexpr const char* kImageType = "application/x-cdi-image";

// The keys of a desktop entry's group [Desktop Entry].
std::map<std::string, std::string> DesktopEntryKeys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("[")) {
      inGroup = line == "[Desktop Entry]";
    } else if (const std::size_t equals = line.find('='); inGroup && equals != std::string::npos) {
      keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return keys;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install_.Ok()) << install_.Log(); }
  fs::path Share() const { return install_.Prefix() / DataDir(); }
  fs::path DesktopEntry() const { return Share() / "applications" / (std::string(kApplicationId) + ".desktop"); }
  fs::path Metainfo() const { return Share() / "metainfo" / (std::string(kApplicationId) + ".metainfo.xml"); }
  fs::path IconFile(const std::string& size, const std::string& extension) const {
    return Share() / "icons" / "hicolor" / size / "apps" / (std::string(kApplicationId) + extension);
  }

  StagedInstall install_;
};

// The entry validates, starts the installed player with the file it is given, and names the
// installed icon, the file type that the MIME package defines and cue sheets.
TEST_F(DesktopTest, DesktopEntryValidatesAndStartsThePlayerOnADiscImage) {
  const Ran validated = RunProgram(DIST_DESKTOP_FILE_VALIDATE, {DesktopEntry().string()});
  EXPECT_EQ(validated.status, 0);
  EXPECT_THAT(validated.output, IsEmpty());

  std::map<std::string, std::string> keys = DesktopEntryKeys(ReadFile(DesktopEntry()));
  EXPECT_EQ(keys["Exec"], "brivanel %f");
  EXPECT_TRUE(fs::exists(install_.Prefix() / BinDir() / "brivanel"));
  EXPECT_EQ(keys["Icon"], kApplicationId);
  EXPECT_TRUE(fs::exists(IconFile("scalable", ".svg")));
  // Cue sheets are a type the desktop's shared MIME database defines already.
  EXPECT_EQ(keys["MimeType"], std::string(kImageType) + ";application/x-cue;");
  EXPECT_THAT(ReadFile(Share() / "mime" / "packages" / "brivanel.xml"),
              HasSubstr("<mime-type type=\"" + std::string(kImageType) + "\">"));
}

TEST_F(DesktopTest, MetainfoValidatesAndShowsTheWindow) {
  // Neither errors nor warnings; pedantic hints (an upper-case letter in the id) are allowed.
  const Ran validated = RunProgram(DIST_APPSTREAMCLI, {"validate", "--no-net", Metainfo().string()});
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_THAT(validated.output, ::testing::Not(::testing::ContainsRegex("(^|\n) *[EWI]: ")));

  // The screenshot is the repository's picture of the window, published under the same path.
  const std::string metainfo = ReadFile(Metainfo());
  std::smatch image;
  ASSERT_TRUE(std::regex_search(metainfo, image, std::regex("<image>(https://[^<]+)</image>")));
  EXPECT_THAT(image[1].str(), ::testing::EndsWith("/docs/brivanel-window.png"));
  const QImage screenshot(QString::fromStdString(DIST_SOURCE_DIR "/docs/brivanel-window.png"));
  EXPECT_FALSE(screenshot.isNull());
  EXPECT_THAT(metainfo, HasSubstr("<launchable type=\"desktop-id\">" + std::string(kApplicationId) + ".desktop<"));
  EXPECT_THAT(metainfo, HasSubstr("<mediatype>" + std::string(kImageType) + "</mediatype>"));
}

// Every PNG of the theme is its folder's size, drawn (not blank), with transparent corners like
// the drawing; the scalable icon is the drawing itself, and it renders.
TEST_F(DesktopTest, IconThemeHasTheDrawingAtEverySize) {
  for (int size : IconSizes()) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    SCOPED_TRACE(folder);
    const QImage icon(QString::fromStdString(IconFile(folder, ".png").string()));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_TRUE(icon.hasAlphaChannel());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
  }
  const fs::path svg = IconFile("scalable", ".svg");
  EXPECT_EQ(ReadFile(svg), ReadFile(DIST_SOURCE_DIR "/dist/icons/org.brivanel.Brivanel.svg"));
  testing_support::TempFolder dir;
  const Ran rendered = RunProgram(
      DIST_RSVG_CONVERT, {"--width=64", "--height=64", "--output=" + (dir / "icon.png").string(), svg.string()});
  EXPECT_EQ(rendered.status, 0) << rendered.output;
  EXPECT_EQ(QImage(QString::fromStdString(dir / "icon.png")).size(), QSize(64, 64));
}

// Raw CD-i images are known by their name, in every form the player takes (plain or scrambled,
// with or without the gap), whatever the case of the name; the database that the package adds its
// type to takes it without a complaint.
TEST_F(DesktopTest, MimeDatabaseKnowsRawCdiImagesByName) {
  testing_support::TempFolder dir;
  const fs::path data = dir.Path() / "share";
  fs::create_directories(data / "mime" / "packages");
  fs::copy_file(Share() / "mime" / "packages" / "brivanel.xml", data / "mime" / "packages" / "brivanel.xml");
  testing_support::ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", data.string());
  environment.Set("XDG_DATA_DIRS", "/usr/share");
  const Ran updated = RunProgram(DIST_UPDATE_MIME_DATABASE, {(data / "mime").string()});
  ASSERT_EQ(updated.status, 0) << updated.output;
  EXPECT_THAT(updated.output, IsEmpty());

  dir.Write("title/README.TXT", "A title\r\n");
  const fs::path mkcdi = install_.Prefix() / BinDir() / "mkcdi";
  const std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
      {"plain.cd", {}}, {"scrambled.cd", {"--scramble"}}, {"gap.cd", {"--gap"}}, {"BOTH.CD", {"--scramble", "--gap"}}};
  for (const auto& [name, options] : forms) {
    std::vector<std::string> arguments = {"--quiet", "-o", dir / name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(dir / "title");
    const Ran made = RunProgram(mkcdi.string(), arguments);
    ASSERT_EQ(made.status, 0) << made.output;
  }
  fs::copy_file(dir / "plain.cd", dir / "plain.bin");

  auto typeOf = [&](const std::string& file) {
    const Ran info = RunProgram(DIST_GIO, {"info", "--attributes=standard::content-type", dir / file});
    EXPECT_EQ(info.status, 0) << info.output;
    std::smatch type;
    return std::regex_search(info.output, type, std::regex("standard::content-type: (\\S+)")) ? type[1].str()
                                                                                              : info.output;
  };
  for (const auto& form : forms) EXPECT_EQ(typeOf(form.first), kImageType) << form.first;
  EXPECT_NE(typeOf("plain.bin"), kImageType);
}

}  // namespace
}  // namespace dist_test
