/*
 * Carries one disk request at a time over the window bus. TransactLocked clears the flags that a
 * move and a reply use, writes every request field into the request block, sets the mailbox and
 * rings the doorbell. It then polls through the link until the reply-ready word is set or the
 * request is abandoned. While waiting, a read-like request can take a double-buffered move into
 * reply.data, and a write sends request.data as a move once the PC marks the buffer busy. The
 * reply fields are then read back from the same block.
 */
#include "board/DiskFileManager.h"

#include <algorithm>

#include "board/WindowMap.h"

namespace board {
namespace {

constexpr std::uint32_t kFdSize = 16;

bool ReturnsDescriptor(std::uint16_t code) {
  return code == static_cast<std::uint16_t>(DiskCode::fdByNumber) ||
         code == static_cast<std::uint16_t>(DiskCode::fdOfPath);
}

bool CarriesData(std::uint16_t code) {
  return code == static_cast<std::uint16_t>(DiskCode::write) || code == static_cast<std::uint16_t>(DiskCode::writeLine);
}

}  // namespace

DiskReply DiskFileManager::Transact(const DiskRequest& request, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return TransactLocked(request, stop);
}

DiskReply DiskFileManager::TransactLocked(const DiskRequest& request, std::stop_token stop) {
  platform::WindowBus& bus = link_.Bus();
  // A buffer address inside the window becomes its offset there (kBoardWindowAddress + 0x100 gives
  // 0x100); any other address falls back to the board's own buffer.
  const std::uint32_t buffer = request.bufferAddress >= kBoardWindowAddress &&
                                       request.bufferAddress - kBoardWindowAddress < platform::kWindowSize
                                   ? request.bufferAddress - kBoardWindowAddress
                                   : kBoardBuffer;
  const DoubleBufferLayout layout = DiskMoveLayout(buffer);
  // Flags left over from the previous request would otherwise be taken as a new move or reply.
  for (std::uint32_t word : {layout.flagA, layout.countA, layout.flagB, layout.countB, kDiskArea + kDiskReplyReady,
                             kDiskArea + kDiskBufferBusy}) {
    bus.WriteWord(word, 0);
  }
  bus.WriteWord(kDiskArea + kDiskRequestCode, request.code);
  bus.WriteWord(kDiskArea + kDiskResult, 0);
  bus.WriteWord(kDiskArea + kDiskPathNumber, request.pathNumber);
  bus.WriteWord(kDiskArea + kDiskAccessMode, request.accessMode);
  bus.WriteLong(kDiskArea + kDiskPosition, request.position);
  bus.WriteLong(kDiskArea + kDiskCount, request.count);
  bus.WriteLong(kDiskArea + kDiskFdNumber, request.fdNumber);
  bus.WriteLong(kDiskArea + kDiskBufferAddress, request.bufferAddress);
  bus.WriteWord(kDiskArea + kDiskDeviceIndex, request.deviceIndex);
  bus.WriteWord(kDiskArea + kDiskDataDirSlot, request.dataDirSlot);
  bus.WriteWord(kDiskArea + kDiskExecDirSlot, request.execDirSlot);
  // Raw names are padded with 'x'. Other names are padded with zeros and, when too long, have
  // their last byte forced to zero so they stay terminated.
  std::vector<std::byte> name(kDiskNameSize, request.rawName ? std::byte{'x'} : std::byte{0});
  std::transform(request.name.begin(), request.name.begin() + std::min<std::size_t>(request.name.size(), kDiskNameSize),
                 name.begin(), [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  if (!request.rawName && request.name.size() >= kDiskNameSize) name.back() = std::byte{0};
  bus.CopyIn(kDiskArea + kDiskName, name);
  // The mailbox is written after every field, so the PC sees a complete request.
  bus.WriteWord(kDiskArea + kDiskMailbox, kDiskNewRequest);
  bus.RingDoorbell();

  DiskReply reply;
  // A reply to a read may bring a double-buffered move; during a write the flags are the board's
  // own and must not be taken for one.
  bool moved = false;
  // Requests that carry no data start as already sent, so no move is ever pushed for them.
  bool sent = !CarriesData(request.code);
  reply.status = link_.WaitFor(
      [&] {
        if (bus.ReadWord(kDiskArea + kDiskReplyReady) != 0 || abandoned_) return true;
        if (!CarriesData(request.code) && !moved && bus.ReadWord(layout.flagA) != 0) {
          // A move is taken at most once per request, and counts only if it completed.
          moved = link_.ReceiveMove(layout, reply.data, stop) == LinkStatus::done;
        }
        if (!sent && bus.ReadWord(kDiskArea + kDiskBufferBusy) != 0) {
          sent = true;
          link_.SendMove(layout, request.data, stop);
        }
        return false;
      },
      stop);
  if (reply.status != LinkStatus::done) return reply;
  // A stop during the wait is reported as stopped unless the PC's reply had already arrived.
  if (abandoned_ && bus.ReadWord(kDiskArea + kDiskReplyReady) == 0) {
    reply.status = LinkStatus::stopped;
    return reply;
  }
  reply.result = bus.ReadWord(kDiskArea + kDiskResult);
  reply.pathNumber = bus.ReadWord(kDiskArea + kDiskPathNumber);
  reply.position = bus.ReadLong(kDiskArea + kDiskPosition);
  reply.count = bus.ReadLong(kDiskArea + kDiskCount);
  reply.dataDirSlot = bus.ReadWord(kDiskArea + kDiskDataDirSlot);
  reply.execDirSlot = bus.ReadWord(kDiskArea + kDiskExecDirSlot);
  if (!moved && !CarriesData(request.code) && bus.ReadWord(kDiskArea + kDiskBufferBusy) != 0) {
    // With no move but the buffer marked busy, the data is one copy: a descriptor is always 16
    // bytes, and other replies take their count, capped at one chunk.
    const std::uint32_t count =
        ReturnsDescriptor(request.code) ? kFdSize : std::min<std::uint32_t>(reply.count, kDoubleBufferChunk);
    reply.data.resize(count);
    bus.CopyOut(buffer, reply.data);
  }
  // Clearing bufferBusy tells the PC the reply has been taken.
  bus.WriteWord(kDiskArea + kDiskBufferBusy, 0);
  return reply;
}

}  // namespace board
