// The board's view of its shared-memory window: where the host leaves words for the board and
// where the board answers. Numbers are big-endian, as the board's processor keeps them.
#pragma once

#include <cstdint>

namespace board {

inline constexpr std::uint32_t kCdRequest = 0x2000;
inline constexpr std::uint32_t kUserComm = 0x2098;
inline constexpr std::uint32_t kDiskRequest = 0x20A4;
inline constexpr std::uint32_t kDataBuffer = 0x221C;
inline constexpr std::uint32_t kDownloadChunk = 0x25C0;
inline constexpr std::uint32_t kChunkReady = 0x2FC0;
inline constexpr std::uint32_t kChunkLoadAddress = 0x2FC2;
inline constexpr std::uint32_t kChunkLength = 0x2FC6;
inline constexpr std::uint32_t kBootMarker = 0x2FCA;
inline constexpr std::uint32_t kWarmStartAddress = 0x2FD2;
inline constexpr std::uint32_t kStartParam0 = 0x2FD6;
inline constexpr std::uint32_t kOs9Running = 0x2FDA;
inline constexpr std::uint32_t kHostTime = 0x2FE8;
inline constexpr std::uint32_t kHostDate = 0x2FEC;
inline constexpr std::uint32_t kSpeedTimer = 0x2FF0;
inline constexpr std::uint32_t kFlags = 0x2FF4;
inline constexpr std::uint32_t kIdentity = 0x2FF6;
inline constexpr std::uint32_t kStatus = 0x2FF8;
inline constexpr std::uint32_t kInterruptAck = 0x2FFC;

inline constexpr std::uint32_t kNvramControl = kHostDate;  // chunk length word of the NVRAM upload
inline constexpr std::uint32_t kStatusConfig = kStatus;          // byte 0: bit 0x08 = 8 KB NVRAM
inline constexpr std::uint8_t kStatusHostReady = 0x80;           // in byte 0: the host has lent its buffers
inline constexpr std::uint8_t kStatusSourceSelected = 0x40;      // in byte 0: a CD source is selected
inline constexpr std::uint32_t kStatusVideo = kStatus + 1;       // non-zero: 625 lines
inline constexpr std::uint32_t kStatusSystemMode = kStatus + 2;  // 0 preview, 1 CD-i, 2 CD-RTOS

// The download chunk window ends where the chunk ready word begins.
inline constexpr std::uint32_t kDownloadChunkMax = kChunkReady - kDownloadChunk;

// CD request block words.
inline constexpr std::uint32_t kCdServiceWord = kCdRequest + 0x00;
inline constexpr std::uint32_t kCdRingSize = kCdRequest + 0x02;
inline constexpr std::uint32_t kCdIrqReason = kCdRequest + 0x06;
inline constexpr std::uint32_t kCdAudioMinSec = kCdRequest + 0x08;
inline constexpr std::uint32_t kCdAudioFrame = kCdRequest + 0x0A;
inline constexpr std::uint32_t kCdPacket = kCdRequest + 0x10;
inline constexpr std::uint32_t kCdPlayStartFlag = kCdRequest + 0x20;
inline constexpr std::uint32_t kCdDataActive = kCdRequest + 0x22;
inline constexpr std::uint32_t kCdBytesLeft = kCdRequest + 0x26;
inline constexpr std::uint32_t kCdBytesTotal = kCdRequest + 0x2A;
inline constexpr std::uint32_t kCdErrorFlag = kCdRequest + 0x38;
inline constexpr std::uint32_t kCdStopAudioRequest = kCdRequest + 0x3A;
inline constexpr std::uint32_t kCdStopRequest = kCdRequest + 0x3C;
inline constexpr std::uint32_t kCdSeekAck = kCdRequest + 0x3E;
inline constexpr std::uint32_t kCdAudioVolume = kCdRequest + 0x40;
inline constexpr std::uint32_t kCdMoveTotal = kCdRequest + 0x48;
inline constexpr std::uint32_t kCdChunkLength = kCdRequest + 0x4E;
inline constexpr std::uint32_t kCdChunkAck = kCdRequest + 0x54;
inline constexpr std::uint32_t kCdSourceMode = kCdRequest + 0x58;
inline constexpr std::uint32_t kCdMpegPhysPos = kCdRequest + 0x5A;
inline constexpr std::uint32_t kCdRequestDone = kCdRequest + 0x66;
inline constexpr std::uint32_t kCdCommand = kCdRequest + 0x8A;
inline constexpr std::uint32_t kBoardTicks = kCdRequest + 0x8E;

inline constexpr std::uint16_t kCdNewRequest = 0x8000;   // service word: a command is posted
inline constexpr std::uint16_t kCdWantsService = 0x0001;  // service word: the board wants service
inline constexpr std::uint16_t kReasonComplete = 0x8000;  // seek done, event, or (with errorFlag) error

// Disk request block words.
inline constexpr std::uint32_t kDiskMailbox = kDiskRequest + 0x00;
inline constexpr std::uint32_t kDiskCode = kDiskRequest + 0x02;
inline constexpr std::uint32_t kDiskResult = kDiskRequest + 0x04;
inline constexpr std::uint32_t kDiskPathNumber = kDiskRequest + 0x06;
inline constexpr std::uint32_t kDiskAccessMode = kDiskRequest + 0x08;
inline constexpr std::uint32_t kDiskPosition = kDiskRequest + 0x0A;
inline constexpr std::uint32_t kDiskCount = kDiskRequest + 0x0E;
inline constexpr std::uint32_t kDiskFdNumber = kDiskRequest + 0x12;
inline constexpr std::uint32_t kDiskBufferAddress = kDiskRequest + 0x16;
inline constexpr std::uint32_t kDiskDeviceIndex = kDiskRequest + 0x1A;
inline constexpr std::uint32_t kDiskDataDirSlot = kDiskRequest + 0x1C;
inline constexpr std::uint32_t kDiskExecDirSlot = kDiskRequest + 0x1E;
inline constexpr std::uint32_t kDiskName = kDiskRequest + 0x20;
inline constexpr std::uint32_t kDiskNameSize = 174;
inline constexpr std::uint32_t kDiskReplyReady = kDiskRequest + 0xCE;
inline constexpr std::uint32_t kDiskBufferBusy = kDiskRequest + 0xDC;
inline constexpr std::uint16_t kDiskNewRequest = 0x8000;

inline constexpr std::uint16_t kCommandUploadNvram = 12;

// Preview mailbox.
inline constexpr std::uint32_t kPreviewName = 0x20C4;
inline constexpr std::uint32_t kPreviewNameSize = 112;
inline constexpr std::uint32_t kPreviewParams = 0x2134;
inline constexpr std::uint32_t kPreviewCommand = 0x2182;
inline constexpr std::uint32_t kPreviewResult = 0x2184;
inline constexpr std::uint32_t kPreviewState = 0x2186;

// Host channel and ring (extended layout only).
inline constexpr std::uint32_t kHostChannel = 0x219C;
inline constexpr std::uint32_t kHostPending = kHostChannel;
inline constexpr std::uint32_t kHostMessage = kHostChannel + 2;
inline constexpr std::uint32_t kHostMessageSize = 30;
inline constexpr std::uint32_t kHostRing = 0x21BC;
inline constexpr std::uint32_t kHostRingSize = 30;

inline constexpr std::uint16_t kReasonChunk = 0x2000;
inline constexpr std::uint16_t kLoopbackEcho = 0x0000;
inline constexpr std::uint16_t kLoopbackTake = 0x0001;
inline constexpr std::uint32_t kTransferHalf = 1764;
inline constexpr std::uint32_t kAsyncChunkMax = 3528;

// The board sees its window at this address.
inline constexpr std::uint32_t kWindowBoardAddress = 0x8FF000;

}  // namespace board
