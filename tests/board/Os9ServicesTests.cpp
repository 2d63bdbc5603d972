// What the board does while OS-9 runs, driven from the host's side: the non-volatile memory
// upload (command 12), the preview program's mailbox, and the host channel and ring.
#include <gtest/gtest.h>

#include "board/Board.h"
#include "board/Os9Module.h"
#include "tests/board/BoardHost.h"
#include "tests/support/TestWindow.h"

namespace {

using namespace board_tests;
using board::os9::BuildModule;
using board::os9::ModuleType;

// The board runs with no terminal and a 2 s timeout, and flags default to the extended layout. The
// parsed misbehaviour is dereferenced directly, so callers pass only names that ParseMisbehaviour
// accepts.
board::BoardOptions Options(const char* misbehaviour = "none", std::uint16_t flags = board::kExtendedLayoutFlags) {
  board::BoardOptions options;
  options.terminal = false;
  options.flags = flags;
  options.timeout = 2s;
  std::string error;
  options.misbehaviour = *board::ParseMisbehaviour(misbehaviour, error);
  return options;
}

std::vector<std::vector<std::byte>> Modules(bool withPreview) {
  // The kernel module is always present; the 49152-byte preview program is added only when a test
  // wants it running.
  std::vector<std::vector<std::byte>> modules = {BuildModule({"KERNEL", ModuleType::system, 4000, 1})};
  if (withPreview) modules.push_back(BuildModule({"PREVIEW", ModuleType::program, 49152, 1}));
  return modules;
}

bool TranscriptHas(board::Board& board, const std::string& text) {
  // Polls the console transcript until the text shows up and returns what WaitUntil returns, so
  // text that never appears fails once WaitUntil's limit runs out.
  return WaitUntil([&] { return board.GetConsole().Transcript().find(text) != std::string::npos; });
}

class Os9Services : public ::testing::Test {
 protected:
  testing_support::TestWindow window;
  // The host is built from the window's bus. This works because window is declared first and so is
  // constructed first; every board thread the tests start shares that bus.
  BoardHost host{window.Bus()};
  platform::WindowBus& Bus() { return window.Bus(); }
};

TEST_F(Os9Services, TheNvramImageOfTheDownloadIsUploadedInChunks) {
  struct Case {
    std::uint8_t configByte0;
    std::size_t size;
    std::vector<std::uint32_t> chunks;
  };
  // Uploads go in chunks of at most 3528 bytes. 32768 bytes make nine full chunks with 1016 left
  // over, and 8192 bytes make two with 1136 left over. Config byte 0 picks the image size in each
  // case.
  const Case cases[] = {
      {0x00, 32768, {3528, 3528, 3528, 3528, 3528, 3528, 3528, 3528, 3528, 1016}},
      {0x08, 8192, {3528, 3528, 1136}},
  };
  for (const Case& c : cases) {
    board::BoardThread board(Bus(), Options());
    // Seeding the pattern with config byte 0 plus one makes each case's image different.
    const std::vector<std::byte> image = Pattern(c.size, c.configByte0 + 1u);
    ASSERT_TRUE(host.BootWithModules({c.configByte0, 0, 1, 0}, Modules(false), image));
    EXPECT_TRUE(TranscriptHas(board.Get(), "nvram: " + std::to_string(c.size) + " bytes loaded from the download"));
    const NvramReading reading = host.UploadNvram(32768);
    EXPECT_TRUE(reading.complete) << c.size;
    EXPECT_EQ(reading.chunkLengths, c.chunks);
    EXPECT_EQ(reading.bytes, image);
    // During the upload the board uses the long at 0x2FEC for chunk lengths (see the halting
    // test). Afterwards it puts the host's value back and clears the command word at 0x208A to
    // show the command was taken.
    EXPECT_EQ(Bus().ReadLong(0x2FEC), 0x07CF0C0Cu) << "the host's date is back";
    EXPECT_EQ(Bus().ReadWord(0x208A), 0) << "command taken";
    EXPECT_TRUE(TranscriptHas(board.Get(), std::to_string(c.size) + " bytes uploaded to the host"));
  }
}

TEST_F(Os9Services, ABytePokedOnTheConsoleIsInTheNextUpload) {
  board::BoardThread board(Bus(), Options());
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules(false)));
  // A board booted without an image has blank memory, so the first upload is 32768 zero bytes.
  NvramReading reading = host.UploadNvram(32768);
  ASSERT_TRUE(reading.complete);
  EXPECT_EQ(reading.bytes, std::vector<std::byte>(32768)) << "nothing loaded: a fresh board's memory is blank";

  std::stop_source stop;
  EXPECT_EQ(board.Get().GetConsole().Execute("nvram 0x10 0x55", stop.get_token()), 0);
  // 40000 is 0x9C40, past the 32768-byte memory, and 300 does not fit in a byte, so both are
  // refused with kErrorBadParameter.
  EXPECT_EQ(board.Get().GetConsole().Execute("nvram 40000 1", stop.get_token()), board::kErrorBadParameter);
  EXPECT_EQ(board.Get().GetConsole().Execute("nvram 0x10 300", stop.get_token()), board::kErrorBadParameter);
  reading = host.UploadNvram(32768);
  ASSERT_TRUE(reading.complete);
  EXPECT_EQ(reading.bytes[0x10], std::byte{0x55});
  const std::string transcript = board.Get().GetConsole().Transcript();
  EXPECT_NE(transcript.find("nvram 0x0010: 0x55"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("offset 0x9C40 is beyond the 32768 bytes"), std::string::npos) << transcript;
}

TEST_F(Os9Services, AMisbehavingUploadLetsTheHostTimeOut) {
  struct Case {
    const char* misbehaviour;
    bool complete;
    std::size_t chunks;
  };
  // Each misbehaviour is aimed at the nvram upload. silent sends no chunk and abort:2 stops after
  // two. late:5 still completes the three chunks of the 8192-byte memory within the host's 500 ms
  // wait.
  const Case cases[] = {
      {"silent@nvram", false, 0},
      {"abort:2@nvram", false, 2},
      {"late:5@nvram", true, 3},
  };
  for (const Case& c : cases) {
    board::BoardThread board(Bus(), Options(c.misbehaviour));
    ASSERT_TRUE(host.BootWithModules({0x08, 0, 1, 0}, Modules(false))) << c.misbehaviour;
    const NvramReading reading = host.UploadNvram(32768, 500ms);
    EXPECT_EQ(reading.complete, c.complete) << c.misbehaviour;
    EXPECT_EQ(reading.chunkLengths.size(), c.chunks) << c.misbehaviour;
  }
}

TEST_F(Os9Services, TheHostHaltingTheBoardEndsAnUpload) {
  board::BoardThread board(Bus(), Options());
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules(false)));
  // Command 12 is started by hand instead of through UploadNvram. The long at 0x2FEC becomes 3528
  // once the board offers its first chunk, which the host never takes; halting then ends the
  // upload with nothing delivered.
  Bus().WriteWord(0x208A, 12);
  Bus().WriteWord(0x2FFE, 0);
  Bus().WriteLong(0x2FEC, 0);
  ASSERT_TRUE(WaitUntil([&] { return Bus().ReadLong(0x2FEC) == 3528; }));
  host.Halt();
  EXPECT_TRUE(TranscriptHas(board.Get(), "upload ended after 0 bytes: stopped"));
}

struct PreviewStep {
  std::uint16_t command;
  std::uint16_t speedStep;  // +0x32, for command 43
  std::uint16_t state;      // afterwards
  std::uint16_t result;
};

TEST_F(Os9Services, ThePreviewProgramTakesCommandsAndChangesState) {
  board::BoardThread board(Bus(), Options());
  ASSERT_TRUE(host.BootWithModules(kPreviewConfig, Modules(true)));
  EXPECT_TRUE(board.Get().Observe().previewRunning);
  EXPECT_EQ(Bus().ReadWord(0x2186), 16);

  // State 16 is where the program waits after boot. 0x9DD3 is what a refused or unknown command
  // returns, and such a command leaves the state as it was.
  const PreviewStep steps[] = {
      {31, 0, 16, 0x9DD3},   // pause while ready: unexpected
      {30, 0, 1, 0},         // play
      {31, 0, 32, 0},        // pause
      {31, 0, 1, 0},         // and on again
      {40, 0, 2, 0},         // freeze
      {42, 0, 2, 0},         // next frame
      {32, 0, 1, 0},         // play on
      {43, 4, 64, 0},        // fast forward
      {43, 0xFFF8, 128, 0},  // fast rewind
      {33, 0, 16, 0},        // stop
      {34, 0, 4, 0},         // show an image
      {38, 0, 16, 0},        // close it
      {35, 0, 8, 0},         // play audio
      {39, 0, 16, 0},        // stop it
      {44, 0, 2, 0},         // cue
      {37, 0, 16, 0},        // leave preview
      {41, 0, 16, 0},        // file information
      {99, 0, 16, 0x9DD3},   // no such command
  };
  for (const PreviewStep& step : steps) {
    // Before each command, the word at +0x30 is set to 1 and the word at +0x32 to the speed step.
    // 0xFFF8 is -8 read as a signed word, which makes command 43 rewind.
    Bus().WriteWord(0x2134 + 0x30, 1);
    Bus().WriteWord(0x2134 + 0x32, step.speedStep);
    host.SendPreviewCommand(step.command, "/cd@");
    // 0x2182 drops to 0 once the board has taken the command, and only then are the state (0x2186)
    // and result (0x2184) read.
    ASSERT_TRUE(WaitUntil([&] { return Bus().ReadWord(0x2182) == 0; })) << step.command;
    EXPECT_EQ(Bus().ReadWord(0x2186), step.state) << step.command;
    EXPECT_EQ(Bus().ReadWord(0x2184), step.result) << step.command;
  }
  // Refused commands are recorded too, so the count equals the number of steps.
  EXPECT_EQ(board.Get().Observe().previewCommands.size(), std::size(steps));
  EXPECT_TRUE(TranscriptHas(board.Get(), "preview: 30 play /cd@ -> state 1"));
  EXPECT_TRUE(TranscriptHas(board.Get(), "preview: command 31 refused in state 16"));
}

// The play's time comes from the stream the host sends through the CD service; a host that
// never answers leaves it at 0, and the play ends with errPvPlay once the board gives up.
TEST_F(Os9Services, APlayReportsItsPictureAndEndsWhenTheHostSendsNothing) {
  board::BoardThread board(Bus(), Options());
  ASSERT_TRUE(host.BootWithModules({0, 1, 0, 0}, Modules(true)));  // 625 lines
  Bus().WriteWord(0x2134 + 0x30, 1);
  host.SendPreviewCommand(30, "/cd@");
  ASSERT_TRUE(WaitUntil([&] { return Bus().ReadWord(0x2182) == 0; }));
  // With config {0, 1, 0, 0}, the play reports 25, 768 and 576 in the longs at +0x0E, +0x12 and
  // +0x16 before the host sends anything.
  EXPECT_EQ(Bus().ReadLong(0x2134 + 0x0E), 25u);
  EXPECT_EQ(Bus().ReadLong(0x2134 + 0x12), 768u);
  EXPECT_EQ(Bus().ReadLong(0x2134 + 0x16), 576u);
  EXPECT_EQ(Bus().ReadWord(0x2186), 1);
  // With the host sending nothing, the play stays in state 1 until the board gives up; the wait
  // allows 10 s for that. The result word then reads -25127 as signed, and the time at +0x0A is
  // still 0.
  ASSERT_TRUE(WaitUntil([&] { return Bus().ReadWord(0x2186) == 16; }, 10s));
  EXPECT_EQ(static_cast<std::int16_t>(Bus().ReadWord(0x2184)), -25127);
  EXPECT_EQ(Bus().ReadLong(0x2134 + 0x0A), 0u);
  EXPECT_TRUE(TranscriptHas(board.Get(), "preview: /cd@ ended: "));
}

TEST_F(Os9Services, NoPreviewProgramWithoutItsModuleOrOutsidePreviewMode) {
  struct Case {
    Config config;
    bool withPreview;
  };
  // Each case lacks one of the two conditions. The first has the preview config without the
  // module, the second the module with the CD-i config. Both leave the state word at 0.
  const Case cases[] = {{kPreviewConfig, false}, {kCdiConfig, true}};
  for (const Case& c : cases) {
    board::BoardThread board(Bus(), Options());
    ASSERT_TRUE(host.BootWithModules(c.config, Modules(c.withPreview)));
    EXPECT_FALSE(board.Get().Observe().previewRunning);
    EXPECT_EQ(Bus().ReadWord(0x2186), 0);
  }
}

TEST_F(Os9Services, HostMessagesAreTakenAndShownOnTheConsole) {
  board::BoardThread board(Bus(), Options());
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules(false)));
  // The word is written big-endian, so 0x219C gets 0 and 0x219D gets 1. Once a message is taken,
  // the board has cleared 0x219C and the message's first byte at 0x219E, while 0x219D keeps the
  // host's 1.
  Bus().WriteWord(0x219C, 0x0001);  // control 780: channel enabled
  ASSERT_TRUE(host.SendHostMessage("hello board"));
  ASSERT_TRUE(WaitUntil([&] { return Bus().ReadByte(0x219E) == 0; }));
  EXPECT_EQ(Bus().ReadByte(0x219C), 0);
  EXPECT_EQ(Bus().ReadByte(0x219D), 1) << "the enable byte is the host's";
  // A 30-character message is taken whole; in the transcript, the newline right after it shows
  // nothing was cut or appended.
  ASSERT_TRUE(host.SendHostMessage("012345678901234567890123456789"));
  EXPECT_TRUE(TranscriptHas(board.Get(), "host: hello board"));
  EXPECT_TRUE(TranscriptHas(board.Get(), "host: 012345678901234567890123456789\n"));
  // Without the interrupt (the board asked not to be interrupted) the board still finds it.
  Bus().WriteWord(0x2064, 1);
  // The board must have taken the previous message before the next one is sent.
  ASSERT_TRUE(WaitUntil([&] { return Bus().ReadByte(0x219E) == 0; }));
  ASSERT_TRUE(host.SendHostMessage("quiet"));
  EXPECT_TRUE(TranscriptHas(board.Get(), "host: quiet"));
  EXPECT_EQ(board.Get().Observe().hostMessages,
            (std::vector<std::string>{"hello board", "012345678901234567890123456789", "quiet"}));
}

TEST_F(Os9Services, ConsoleTextReachesTheHostThroughTheRing) {
  board::BoardThread board(Bus(), Options());
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules(false)));
  std::stop_source stop;
  board::Console& console = board.Get().GetConsole();
  ASSERT_EQ(console.Execute("hostsend hello  host", stop.get_token()), 0);
  // ReadHostRing(n) returns at most n - 1 characters: 1 gives nothing and 4 gives "hel". hostsend
  // keeps the double space and adds a newline.
  EXPECT_EQ(host.ReadHostRing(1), "");
  EXPECT_EQ(host.ReadHostRing(4), "hel");
  EXPECT_EQ(host.ReadHostRing(80), "lo  host\n");
  EXPECT_EQ(host.ReadHostRing(80), "");

  // Longer than the ring: the board waits for the host to make room.
  std::string sent;
  // Eight lines of 24 characters make 192 in all, far more than the 29 the ring takes at once.
  // substr drops the final newline because hostsend adds one.
  for (int i = 0; i < 8; ++i) sent += "line " + std::to_string(i) + " of the long text\n";
  std::string received;
  // The reader drains up to six characters at a time with short pauses, so the board keeps finding
  // the ring full and has to wait. The stop token only matters if the test leaves early.
  std::jthread reader([&](std::stop_token readerStop) {
    while (!readerStop.stop_requested() && received.size() < sent.size()) {
      received += host.ReadHostRing(7);
      std::this_thread::sleep_for(100us);
    }
  });
  ASSERT_EQ(console.Execute("hostsend " + sent.substr(0, sent.size() - 1), stop.get_token()), 0);
  reader.join();
  EXPECT_EQ(received, sent);
}

TEST_F(Os9Services, ARingNobodyReadsEndsInAWriteError) {
  board::BoardOptions options = Options();
  // Only 29 of the 40 characters fit. With nobody reading, the 200 ms timeout runs out and the
  // send fails with kErrorWrite, leaving those 29 in the ring.
  options.timeout = 200ms;
  board::BoardThread board(Bus(), options);
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules(false)));
  std::stop_source stop;
  EXPECT_EQ(board.Get().GetConsole().Execute("hostsend " + std::string(40, 'x'), stop.get_token()), board::kErrorWrite);
  EXPECT_EQ(host.ReadHostRing(80), std::string(29, 'x'));
}

TEST_F(Os9Services, AnOs9RestartEndsTextWaitingForRoomAndClearsTheRing) {
  // The channel is driven directly over a link, with no board thread. Waiting for an x at 0x21BC +
  // 28 lets the sender fill the ring and block for room before Reset is called.
  board::BoardLink link(Bus(), {}, 60s);
  board::HostChannel channel(link);
  std::stop_source stop;
  board::LinkStatus status = board::LinkStatus::done;
  std::jthread sender([&] { status = channel.Send(std::string(40, 'x'), stop.get_token()); });
  ASSERT_TRUE(WaitUntil([&] { return Bus().ReadByte(0x21BC + 28) == 'x'; }));
  channel.Reset();
  sender.join();
  EXPECT_EQ(status, board::LinkStatus::stopped);
  EXPECT_EQ(host.ReadHostRing(80), "");
  EXPECT_EQ(channel.Send("after\n", stop.get_token()), board::LinkStatus::done);
  EXPECT_EQ(host.ReadHostRing(80), "after\n");
}

TEST_F(Os9Services, WithoutTheExtendedLayoutThereIsNoChannelOrRing) {
  // With flags 0, hostsend is refused with kErrorNotReady. A message the host posts still raises
  // an interrupt but is not taken: 0x219C stays 1 and no message is recorded.
  board::BoardThread board(Bus(), Options("none", 0x0000));
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules(false)));
  std::stop_source stop;
  EXPECT_EQ(board.Get().GetConsole().Execute("hostsend hello", stop.get_token()), board::kErrorNotReady);
  const std::uint32_t interrupts = board.Get().Observe().interrupts;
  Bus().CopyIn(0x219E, Bytes("hello"));
  Bus().WriteByte(0x219C, 1);
  Bus().WriteWord(0x2FFE, 0);
  ASSERT_TRUE(WaitUntil([&] { return board.Get().Observe().interrupts > interrupts; }));
  EXPECT_EQ(Bus().ReadByte(0x219C), 1);
  EXPECT_TRUE(board.Get().Observe().hostMessages.empty());
}

}  // namespace
