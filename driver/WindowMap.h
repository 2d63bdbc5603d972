// The map of the board's 16 KB shared-memory window: every word the host and the board exchange,
// named once for the driver, the board stand-in, the player and the tests. All numbers in the
// window are big-endian.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/WindowBus.h"

namespace kestrune {
inline namespace window {

// Areas of the window, from its start.
inline constexpr std::uint32_t kConfRegister = platform::kConfigRegisterOffset;
inline constexpr std::uint32_t kCdArea = 0x2000;   // CD request block
inline constexpr std::uint32_t kUcmArea = 0x2098;  // user-communication area
inline constexpr std::uint32_t kUcmBlockSize = 12;
inline constexpr std::uint32_t kDiskArea = 0x20A4;     // disk request block
inline constexpr std::uint32_t kHostChannel = 0x219C;  // extended layout only
inline constexpr std::uint32_t kHostRing = 0x21BC;     // extended layout only
inline constexpr std::uint32_t kHostAreaExtended = 0x21DC;
inline constexpr std::uint32_t kHostAreaPlain = kHostChannel;
inline constexpr std::uint32_t kDataBuffer = 0x221C;
inline constexpr std::uint32_t kDownloadChunk = 0x25C0;
inline constexpr std::uint32_t kChunkReady = 0x2FC0;
inline constexpr std::uint32_t kChunkLoadAddress = 0x2FC2;
inline constexpr std::uint32_t kChunkLength = 0x2FC6;
inline constexpr std::uint32_t kBootMarker = 0x2FCA;  // then the board's byte count
inline constexpr std::uint32_t kWarmStartAddress = 0x2FD2;
inline constexpr std::uint32_t kStartParam0 = 0x2FD6;
inline constexpr std::uint32_t kStartParam1 = 0x2FDA;  // then "OS-9 running"
inline constexpr std::uint32_t kHostTime = 0x2FE8;
inline constexpr std::uint32_t kHostDate = 0x2FEC;  // also the upload control word
inline constexpr std::uint32_t kSpeedTimer = 0x2FF0;
inline constexpr std::uint32_t kBoardFlags = 0x2FF4;
inline constexpr std::uint32_t kBoardIdentity = 0x2FF6;
inline constexpr std::uint32_t kBoardStatus = 0x2FF8;  // the four configuration bytes
inline constexpr std::uint32_t kInterruptAck = 0x2FFC;
inline constexpr std::uint32_t kInterruptBoard = platform::kInterruptOffset;  // the bus strobes the board

// Second uses of words above.
inline constexpr std::uint32_t kOs9Running = kStartParam1;           // non-zero once OS-9 runs
inline constexpr std::uint32_t kNvramControl = kHostDate;            // chunk length word of the NVRAM upload
inline constexpr std::uint32_t kBoardVideo = kBoardStatus + 1;       // configuration byte 1
inline constexpr std::uint32_t kBoardSystemMode = kBoardStatus + 2;  // configuration byte 2

// The chunk of a module being downloaded ends where the chunk ready word begins; the host sends
// chunks of kDownloadChunkSize bytes.
inline constexpr std::uint32_t kDownloadChunkMax = kChunkReady - kDownloadChunk;
inline constexpr std::uint32_t kDownloadChunkSize = 2558;
// Values of the start words: the boot marker the bootstrap clears, and the board addresses the
// download loads at. The modules' address is also the warm-start value for a restart.
inline constexpr std::uint32_t kBootMarkerValue = 0x12345678;
inline constexpr std::uint32_t kModuleLoadAddress = 0x002E8000;
inline constexpr std::uint32_t kNvramLoadAddress = 0x00282000;
// The data buffer carries the double-buffered moves in two halves, the asynchronous moves whole.
inline constexpr std::uint32_t kDoubleBufferChunk = 1764;
inline constexpr std::uint32_t kAsyncChunk = 3528;

// Words of the CD request block, from its start.
inline constexpr std::uint32_t kCdBlockSize = 0x98;
inline constexpr std::uint32_t kCdServiceWord = 0x00;
inline constexpr std::uint32_t kCdRingSize = 0x02;
inline constexpr std::uint32_t kCdIrqReason = 0x06;
inline constexpr std::uint32_t kCdAudioMinSec = 0x08;
inline constexpr std::uint32_t kCdAudioFrame = 0x0A;
inline constexpr std::uint32_t kCdAudioWord0C = 0x0C;  // zeroed with every audio report
inline constexpr std::uint32_t kCdAudioWord0E = 0x0E;  // zeroed with every audio report
inline constexpr std::uint32_t kCdCommandPacket = 0x10;
inline constexpr std::uint32_t kCdCommandPacketSize = 16;
inline constexpr std::uint32_t kCdPlayStartFlag = 0x20;
inline constexpr std::uint32_t kCdDataActive = 0x22;
inline constexpr std::uint32_t kCdWord24 = 0x24;
inline constexpr std::uint32_t kCdBytesLeft = 0x26;
inline constexpr std::uint32_t kCdBytesTotal = 0x2A;
inline constexpr std::uint32_t kCdRingOffset = 0x2E;
inline constexpr std::uint32_t kCdLong32 = 0x32;
inline constexpr std::uint32_t kCdOptionBits = 0x36;  // controls 720 and 721
inline constexpr std::uint32_t kCdErrorFlag = 0x38;
inline constexpr std::uint32_t kCdStopAudioRequest = 0x3A;
inline constexpr std::uint32_t kCdStopRequest = 0x3C;
inline constexpr std::uint32_t kCdSeekAck = 0x3E;
inline constexpr std::uint32_t kCdAudioVolume = 0x40;
inline constexpr std::uint32_t kCdEventWord = 0x44;
inline constexpr std::uint32_t kCdMoveTotal = 0x48;
inline constexpr std::uint32_t kCdChunkLength = 0x4E;
inline constexpr std::uint32_t kCdChunkAck = 0x54;
inline constexpr std::uint32_t kCdHostFlags = 0x56;  // bit 0 diagnostics, bit 1 slow play
inline constexpr std::uint32_t kCdSourceMode = 0x58;
inline constexpr std::uint32_t kCdMpegPhysPos = 0x5A;
inline constexpr std::uint32_t kCdSourceSize = 0x5E;
inline constexpr std::uint32_t kCdIrqSkipped = 0x62;
inline constexpr std::uint32_t kCdBoardBusy = 0x64;
inline constexpr std::uint32_t kCdRequestDone = 0x66;
inline constexpr std::uint32_t kCdFmvDmaAborted = 0x88;
inline constexpr std::uint32_t kCdSaveCommand = 0x8A;
inline constexpr std::uint32_t kCdBytes8C = 0x8C;
inline constexpr std::uint32_t kCdBoardTicks = 0x8E;
inline constexpr std::uint32_t kCdBytes92 = 0x92;

inline constexpr std::uint16_t kCdNewRequest = 0x8000;     // service word: a command is posted
inline constexpr std::uint16_t kCdServiceActive = 0x0001;  // service word: the board wants service
inline constexpr std::uint16_t kCdSaveNvram = 12;          // save command: upload the NVRAM

// Interrupt reasons, written to the CD block's reason word before the board is interrupted.
inline constexpr std::uint16_t kReasonComplete = 0x8000;  // seek done, event, or (with errorFlag) error
inline constexpr std::uint16_t kReasonChunk = 0x2000;
inline constexpr std::uint16_t kReasonAudio = 0x0200;
inline constexpr std::uint16_t kReasonAudioEnd = 0x8200;
// A board in loopback mode, used by link checks, takes the move that follows or sends one back.
inline constexpr std::uint16_t kReasonLoopbackEcho = 0x0000;
inline constexpr std::uint16_t kReasonLoopbackTake = 0x0001;

// Words of the disk request block, from its start.
inline constexpr std::uint32_t kDiskBlockSize = 0xE6;
inline constexpr std::uint32_t kDiskMailbox = 0x00;
inline constexpr std::uint32_t kDiskRequestCode = 0x02;
inline constexpr std::uint32_t kDiskResult = 0x04;  // also the board's abort word in a move
inline constexpr std::uint32_t kDiskPathNumber = 0x06;
inline constexpr std::uint32_t kDiskAccessMode = 0x08;
inline constexpr std::uint32_t kDiskPosition = 0x0A;
inline constexpr std::uint32_t kDiskCount = 0x0E;
inline constexpr std::uint32_t kDiskFdNumber = 0x12;
inline constexpr std::uint32_t kDiskBufferAddress = 0x16;
inline constexpr std::uint32_t kDiskDeviceIndex = 0x1A;
inline constexpr std::uint32_t kDiskDataDirSlot = 0x1C;
inline constexpr std::uint32_t kDiskExecDirSlot = 0x1E;
inline constexpr std::uint32_t kDiskName = 0x20;
inline constexpr std::uint32_t kDiskNameSize = 174;
inline constexpr std::uint32_t kDiskPreviewParams = 0x90;  // overlaps the name's end
inline constexpr std::uint32_t kDiskReplyReady = 0xCE;
inline constexpr std::uint32_t kDiskXferRemaining = 0xD0;
inline constexpr std::uint32_t kDiskXferFlagA = 0xD4;
inline constexpr std::uint32_t kDiskXferLengthA = 0xD6;
inline constexpr std::uint32_t kDiskXferFlagB = 0xD8;
inline constexpr std::uint32_t kDiskXferLengthB = 0xDA;
inline constexpr std::uint32_t kDiskBufferBusy = 0xDC;
inline constexpr std::uint32_t kDiskPreviewCommand = 0xDE;
inline constexpr std::uint32_t kDiskPreviewResult = 0xE0;
inline constexpr std::uint32_t kDiskPreviewState = 0xE2;
inline constexpr std::uint32_t kDiskDiagnostics = 0xE4;

inline constexpr std::uint16_t kDiskNewRequest = 0x8000;  // mailbox: a request is posted

// The preview mailbox, inside the disk request block.
inline constexpr std::uint32_t kPreviewName = kDiskArea + kDiskName;
inline constexpr std::uint32_t kPreviewNameSize = 112;
inline constexpr std::uint32_t kPreviewParams = kDiskArea + kDiskPreviewParams;
inline constexpr std::uint32_t kPreviewCommand = kDiskArea + kDiskPreviewCommand;
inline constexpr std::uint32_t kPreviewResult = kDiskArea + kDiskPreviewResult;
inline constexpr std::uint32_t kPreviewState = kDiskArea + kDiskPreviewState;

// Fields of the preview parameter block, from its start. Several overlap: each command uses its own.
inline constexpr std::uint32_t kPreviewExtra = 0x04;
inline constexpr std::uint32_t kPreviewOpenFlags = 0x08;  // kPreviewOpenFlagsValue before a file
inline constexpr std::uint32_t kPreviewTime = 0x0A;
inline constexpr std::uint32_t kPreviewRate = 0x0E;
inline constexpr std::uint32_t kPreviewWidth = 0x12;
inline constexpr std::uint32_t kPreviewHeight = 0x16;
inline constexpr std::uint32_t kPreviewSelect = 0x1A;
inline constexpr std::uint32_t kPreviewAreaWord = 0x1E;       // also the first of two longs (758)
inline constexpr std::uint32_t kPreviewWindowWords = 0x20;    // four words (769)
inline constexpr std::uint32_t kPreviewSecondArea = 0x26;     // two longs (758)
inline constexpr std::uint32_t kPreviewViewportWords = 0x28;  // four words (770)
inline constexpr std::uint32_t kPreviewImageX = 0x2E;
inline constexpr std::uint32_t kPreviewPlayMode = 0x30;
inline constexpr std::uint32_t kPreviewSpeedStep = 0x32;  // a word; the image window's y as a long
inline constexpr std::uint32_t kPreviewImageY = 0x32;
inline constexpr std::uint32_t kPreviewSetupLongs = 0x34;  // two longs (765)
inline constexpr std::uint32_t kPreviewImageWidth = 0x36;
inline constexpr std::uint32_t kPreviewImageHeight = 0x3A;
inline constexpr std::uint16_t kPreviewOpenFlagsValue = 0x84;
inline constexpr std::uint16_t kPreviewPlayNormal = 1;  // play mode: normal speed; 2..8 slow

// Commands for the preview program, written to the command word; it clears the word when taken.
inline constexpr std::uint16_t kPvPlay = 30;
inline constexpr std::uint16_t kPvPause = 31;
inline constexpr std::uint16_t kPvPlayOn = 32;
inline constexpr std::uint16_t kPvStop = 33;
inline constexpr std::uint16_t kPvShowImage = 34;
inline constexpr std::uint16_t kPvPlayAudio = 35;
inline constexpr std::uint16_t kPvLeavePreview = 37;
inline constexpr std::uint16_t kPvCloseImage = 38;
inline constexpr std::uint16_t kPvStopAudio = 39;
inline constexpr std::uint16_t kPvFreeze = 40;
inline constexpr std::uint16_t kPvFileInformation = 41;
inline constexpr std::uint16_t kPvNextFrame = 42;
inline constexpr std::uint16_t kPvChangeSpeed = 43;
inline constexpr std::uint16_t kPvCue = 44;

// States of the preview program, in its state word.
inline constexpr std::uint16_t kPvPlaying = 1;
inline constexpr std::uint16_t kPvStill = 2;
inline constexpr std::uint16_t kPvImage = 4;
inline constexpr std::uint16_t kPvAudio = 8;
inline constexpr std::uint16_t kPvReady = 16;
inline constexpr std::uint16_t kPvPaused = 32;
inline constexpr std::uint16_t kPvForward = 64;
inline constexpr std::uint16_t kPvRewind = 128;

// The host channel: pending byte, enabled byte, one message; then the ring from board to host.
inline constexpr std::uint32_t kHostPending = kHostChannel;
inline constexpr std::uint32_t kHostEnabled = kHostChannel + 1;
inline constexpr std::uint32_t kHostMessage = kHostChannel + 2;
inline constexpr std::uint32_t kHostMessageSize = 30;
inline constexpr std::uint32_t kHostRingSize = 30;

// Board addresses: the board sees the window at 0x8FF000.
inline constexpr std::uint32_t kBoardWindowAddress = 0x8FF000;

// Bounds of the busy waits on the board: counts of reads of a window word, kept as the time those
// reads take on the board's ISA bus. A 16-bit memory read across the 8 MHz ISA bus takes three bus
// clocks (375 ns with its wait state), about 0.5 µs with the loop around it, so 10,000,000 reads
// last 5 s and 5,000,000 reads 2.5 s. Counted against shared memory on a fast processor they would
// run out in milliseconds, and a board that lost its processor for a moment would be given up.
inline constexpr std::chrono::nanoseconds kIsaWordReadTime{500};
inline constexpr std::uint32_t kMoveWaitReads = 10'000'000;  // chunks, moves, OS-9's start: 5 s
inline constexpr std::uint32_t kAckWaitReads = 5'000'000;    // an interrupt's acknowledgement: 2.5 s

constexpr std::chrono::nanoseconds IsaBusTime(std::uint32_t reads) { return reads * kIsaWordReadTime; }

}  // namespace window
}  // namespace kestrune
