// DRVRCDFM: the CD request service. The board's CD file manager drives a virtual drive through the
// CD request block at window offset 0x2000: this module takes a posted command out of the block,
// hands it to its handler, acknowledges it, and on every poll while the board keeps the service
// active runs the data pump (reads of the source, sends into the board's receive ring paced by the
// board's clock), MPEG streams turned into real-time sectors, and the audio position reports.
//
// Window words it owns: the whole CD request block except what the board writes (serviceWord,
// ringSize, commandPacket, the request words at 0x3A/0x3C, seekAck and chunkAck answers, sourceMode,
// irqSkipped, fmvDmaAborted, boardTicks), and the transfer buffer at 0x221C while it sends.
//
// Everything the board writes is checked before use: sizes and counts that do not fit the buffers
// or the 32-bit byte counts are refused or cut, never followed into a wild window access.
#pragma once

#include <cstdint>
#include <span>

#include "driver/CDUTILS.h"
#include "driver/DOWNLOAD.h"
#include "driver/Kestrune.h"
#include "driver/PCCDDA.h"
#include "driver/PCGLUE.h"
#include "driver/WindowMap.h"

namespace kestrune {

// The PC copy of the CD request block.
struct CdRequestBlock {
  std::uint16_t serviceWord;
  std::uint32_t ringSize;
  std::uint16_t irqReason;
  std::uint16_t audioMinSec;
  std::uint16_t audioFrame;
  std::uint16_t word0C;
  std::uint16_t word0E;
  std::uint8_t commandPacket[16];
  std::uint16_t playStartFlag;
  std::uint16_t dataActive;
  std::uint16_t word24;
  std::uint32_t bytesLeft;
  std::uint32_t bytesTotal;
  std::uint32_t ringOffset;
  std::uint32_t long32;
  std::uint16_t optionBits;
  std::uint16_t errorFlag;
  std::uint16_t stopAudioRequest;
  std::uint16_t stopRequest;
  std::uint16_t seekAck;
  std::uint32_t audioVolume;
  std::uint32_t eventWord;
  std::uint32_t moveTotal;
  std::uint16_t fmvDmaAborted;
  std::uint16_t hostFlags;
  std::uint16_t irqSkipped;
  std::uint16_t boardBusy;
  std::uint16_t sourceMode;
  std::uint32_t mpegPhysPos;
  std::uint32_t sourceSize;
  std::uint8_t bytes8C[2];
  std::uint32_t boardTicks;
  std::uint8_t bytes92[6];
  std::uint16_t requestDone;
};

// Opcodes of the command packet.
inline constexpr std::uint8_t kOpSeekOrPlay = 0xB0;
inline constexpr std::uint8_t kOpReadRaw = 0xB2;
inline constexpr std::uint8_t kOpReadToc = 0xDE;
inline constexpr std::uint8_t kOpPlayAudio = 0xA0;
inline constexpr std::uint8_t kOpPause = 0xD2;
inline constexpr std::uint8_t kOpContinue = 0xD3;
inline constexpr std::uint8_t kOpEject = 0xD5;

inline constexpr std::uint32_t kCountToEnd = 0x7FFFFFFF;
inline constexpr std::uint32_t kSendSectors = 6;
inline constexpr std::uint32_t kSendBytes = kSendSectors * kSectorSize;  // 14112
inline constexpr std::int32_t kReadRetries = 16;
inline constexpr std::int32_t kIdlePassesBeforeSend = 10000;
inline constexpr std::uint32_t kMinTicksBetweenSends = 2;
inline constexpr std::uint32_t kPlayStartSectors = 36;
inline constexpr std::uint32_t kSeekAckReads = 10'000'000;           // 5 s on the ISA bus
inline constexpr std::uint32_t kMpegStartRead = 2 * kVideoPackSize;  // 4648
inline constexpr std::int32_t kLastAudioBlock = 332999;

void CDFMBlockRead16(FarPtr requestArea, CdRequestBlock& copy);

// Serves a newly taken command and then runs the idle task.
std::int16_t DoCDFMRequest(CdService& service);
// The periodic work: board events, audio reports, the data pump.
std::int16_t CDFMIdleTask(CdRequestBlock& copy, CdService& service);
// Stops whatever the service is doing; copy may be null. Always 0.
std::int16_t StopPreviousPlay(CdRequestBlock* copy, CdService& service);
// Returns the service to idle after a failed service call.
void CDFMCleanUp(CdService& service);
// The error interrupt: irqReason 0x8000 and errorFlag 1 in the block, then the interrupt.
void SendCDFMErrorIT2OS9(FarPtr boardBase);

// Builds packCount real-time sectors from the packs of source at packOffset (advanced pack by
// pack), numbered from rtfSectorNumber on, and moves them into the board chunk by chunk through
// the words of `words`. 0, or errNoTransferAck when the board does not take a chunk.
std::int16_t Conv2RTFAndMoveToSRAMAsync(std::span<const std::uint8_t> source, std::int32_t packCount,
                                        const AsyncMoveWords& words, std::int32_t& rtfSectorNumber,
                                        std::int32_t& packOffset, bool isLast);

// What the service asks of a PC CD-ROM drive beyond its sector reads (PBRead): its table of contents
// in Green form and its audio. The drive interface installs them; without them every such call on
// a drive answers errDriveFunctionNotSupported.
struct CdDriveCalls {
  std::int16_t (*readGreenToc)(std::int16_t driveRef, GreenToc toc);
  CdAudioCalls audio;
};
void InstallCdDriveCalls(const CdDriveCalls* calls);

// Every reference of kFirstDriveRef (-5678) or below is a PC drive.
constexpr bool IsDriveRef(std::int16_t ref) { return ref <= kFirstDriveRef; }

}  // namespace kestrune
