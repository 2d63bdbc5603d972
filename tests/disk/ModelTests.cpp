#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/disk/DiskService.h"

namespace {

using board::DiskCode;
namespace fs = std::filesystem;

// What the host folder must hold: regular files with their contents, read-only ones marked, and
// directories.
struct Model {
  std::map<std::string, std::string> files;
  std::map<std::string, bool> readOnly;
  std::map<std::string, bool> directories;
};

Model ReadFolder(const std::string& root) {
  Model folder;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      folder.directories[name] = true;
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    folder.files[name] = content.str();
    folder.readOnly[name] = (fs::status(entry.path()).permissions() & fs::perms::owner_write) == fs::perms::none;
  }
  return folder;
}

// A file may not grow beyond kFileLimit bytes: the test process runs with RLIMIT_FSIZE at that
// size (SIGXFSZ ignored), so a write or a growth past it fails as a full disk does. The limit is
// the process's own and needs no privileges; it applies to the poller thread that writes the host
// files.
constexpr std::uint32_t kFileLimit = 6000;

class Model_ : public DiskServiceTest {
 protected:
  void SetUp() override {
    getrlimit(RLIMIT_FSIZE, &savedLimit_);
    rlimit small = savedLimit_;
    small.rlim_cur = kFileLimit;
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    StartPolling();
  }
  void TearDown() override {
    StopPolling();
    setrlimit(RLIMIT_FSIZE, &savedLimit_);
    std::signal(SIGXFSZ, savedSignal_);
  }

  // Counts the requests sent, so that the test can say how many operations it ran.
  board::DiskReply Counted(board::DiskReply reply) {
    ++requests;
    return reply;
  }

  int requests = 0;

 private:
  rlimit savedLimit_{};
  void (*savedSignal_)(int) = nullptr;
};

// Creates, writes, reads, deletes, grows, makes directories and locks files at random, with names
// that exist and names that do not, read-only files, and writes and growths past a full disk;
// after every step the host folder holds exactly what the model says, and every failing request
// left it as it was.
TEST_F(Model_, RandomOperationsKeepTheFolderEqualToTheModel) {
  const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta", "sub1", "sub2", "missing/x"};
  std::mt19937 random(2024);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  Model model;
  const std::string root = Root(0);
  int failures = 0;
  auto expectFailure = [&](const board::DiskReply& reply, int result, const std::string& what) {
    ++failures;
    if (result == 0) {
      EXPECT_NE(reply.result, 0) << what;
    } else {
      EXPECT_EQ(reply.result, result) << what;
    }
  };

  for (int step = 0; step < 15000; ++step) {
    const std::string name = names[pick(names.size())];
    const bool exists = model.files.count(name) != 0;
    const bool isDirectory = model.directories.count(name) != 0;
    const bool locked = exists && model.readOnly[name];
    const bool nested = name.find('/') != std::string::npos;
    std::string what;
    switch (pick(9)) {
      case 0: {  // create (empties an existing file)
        what = "create " + name;
        board::DiskReply reply = Counted(Create(name));
        if (isDirectory || locked || nested) {
          expectFailure(reply, 0, what);
        } else {
          ASSERT_TRUE(reply.ok()) << what << ": " << reply.result;
          Counted(Close(reply.pathNumber));
          model.files[name].clear();
          model.readOnly[name] = false;
        }
        break;
      }
      case 1:
      case 2: {  // write somewhere in the file; past the limit the disk is full
        const std::uint32_t position = static_cast<std::uint32_t>(pick(3000));
        const std::string data(1 + pick(5000), static_cast<char>('a' + pick(26)));
        what = "write " + name + " at " + std::to_string(position) + " count " + std::to_string(data.size());
        board::DiskReply opened = Counted(Open(name, 3));
        if (!exists) {
          expectFailure(opened, 0, what);
          break;
        }
        if (locked) {
          expectFailure(opened, 164, what);
          break;
        }
        ASSERT_TRUE(opened.ok()) << what;
        ASSERT_TRUE(Counted(Seek(opened.pathNumber, position)).ok()) << what;
        const board::DiskReply written = Counted(Write(opened.pathNumber, data));
        Counted(Close(opened.pathNumber));
        if (position + data.size() > kFileLimit) {
          expectFailure(written, 248, what);
          EXPECT_EQ(written.count, 0u) << what;
          break;
        }
        ASSERT_TRUE(written.ok()) << what << ": " << written.result;
        std::string& content = model.files[name];
        if (content.size() < position + data.size()) content.resize(position + data.size(), '\0');
        content.replace(position, data.size(), data);
        break;
      }
      case 3: {  // read it all back through the board
        what = "read " + name;
        board::DiskReply opened = Counted(Open(name, 1));
        if (!exists) {
          expectFailure(opened, 0, what);
          break;
        }
        ASSERT_TRUE(opened.ok()) << what;
        std::string back;
        for (;;) {
          board::DiskReply read = Counted(Read(opened.pathNumber, 32768));
          if (read.result == 211) break;
          ASSERT_TRUE(read.ok()) << what << ": " << read.result;
          back += Text(read.data);
        }
        Counted(Close(opened.pathNumber));
        EXPECT_EQ(back, model.files[name]) << what;
        break;
      }
      case 4: {  // delete
        what = "delete " + name;
        board::DiskReply reply = Counted(ByName(DiskCode::remove, name));
        if (exists && !locked) {
          EXPECT_EQ(reply.result, 0) << what;
          model.files.erase(name);
          model.readOnly.erase(name);
        } else if (isDirectory) {
          EXPECT_EQ(reply.result, 0) << what;
          model.directories.erase(name);
        } else {
          expectFailure(reply, locked ? 214 : 216, what);
        }
        break;
      }
      case 5: {  // make a directory
        what = "makdir " + name;
        board::DiskReply reply = Counted(ByName(DiskCode::makeDirectory, name));
        if (exists || isDirectory || nested) {
          expectFailure(reply, nested ? 0 : 218, what);
        } else {
          EXPECT_EQ(reply.result, 0) << what;
          model.directories[name] = true;
        }
        break;
      }
      case 6: {  // the user locks or unlocks a file on the host
        if (!exists) break;
        what = "chmod " + name;
        model.readOnly[name] = !model.readOnly[name];
        fs::permissions(root + "/" + name,
                        model.readOnly[name] ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write);
        break;
      }
      case 7: {  // grow the file; past the limit the disk is full
        const std::uint32_t size = static_cast<std::uint32_t>(1 + pick(8000));
        what = "setsize " + name + " " + std::to_string(size);
        board::DiskReply opened = Counted(Open(name, 3));
        if (!exists || locked) {
          expectFailure(opened, locked ? 164 : 0, what);
          break;
        }
        ASSERT_TRUE(opened.ok()) << what;
        const board::DiskReply grown = Counted(Simple(DiskCode::setSize, opened.pathNumber, size));
        Counted(Close(opened.pathNumber));
        std::string& content = model.files[name];
        if (size > content.size() && size > kFileLimit) {
          expectFailure(grown, 214, what);
          break;
        }
        EXPECT_TRUE(grown.ok()) << what << ": " << grown.result;
        if (content.size() < size) content.resize(size, '\0');
        break;
      }
      case 8: {  // a read-only open of a locked file works; writes on it are refused
        what = "write on a read-only path to " + name;
        board::DiskReply opened = Counted(Open(name, 1));
        if (!exists) {
          expectFailure(opened, 0, what);
          break;
        }
        ASSERT_TRUE(opened.ok()) << what;
        expectFailure(Counted(Write(opened.pathNumber, "refused")), 0, what + ": write");
        const auto grown = static_cast<std::uint32_t>(model.files[name].size() + 1);
        expectFailure(Counted(Simple(DiskCode::setSize, opened.pathNumber, grown)), 0, what + ": setsize");
        Counted(Close(opened.pathNumber));
        break;
      }
    }
    const Model folder = ReadFolder(root);
    ASSERT_EQ(folder.files, model.files) << "after step " << step << ": " << what;
    ASSERT_EQ(folder.readOnly, model.readOnly) << "after step " << step << ": " << what;
    ASSERT_EQ(folder.directories, model.directories) << "after step " << step << ": " << what;
  }
  // Enough of each kind ran for the test to mean something.
  EXPECT_GT(failures, 2000);
  EXPECT_GT(requests, 20000);
  RecordProperty("requests", requests);
  RecordProperty("failures", failures);
}

}  // namespace
