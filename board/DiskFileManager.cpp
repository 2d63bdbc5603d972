#include "board/DiskFileManager.h"

#include <algorithm>

#include "board/WindowMap.h"

namespace board {
namespace {

constexpr std::uint32_t kFdSize = 16;

bool ReturnsDescriptor(std::uint16_t code) {
  return code == static_cast<std::uint16_t>(DiskCode::fdByNumber) || code == static_cast<std::uint16_t>(DiskCode::fdOfPath);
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
  const std::uint32_t buffer = request.bufferAddress >= kWindowBoardAddress &&
                                       request.bufferAddress - kWindowBoardAddress < platform::kWindowSize
                                   ? request.bufferAddress - kWindowBoardAddress
                                   : kBoardBuffer;
  const DoubleBufferLayout layout = DiskMoveLayout(buffer);
  for (std::uint32_t word : {layout.flagA, layout.countA, layout.flagB, layout.countB, kDiskReplyReady, kDiskBufferBusy}) {
    bus.WriteWord(word, 0);
  }
  bus.WriteWord(kDiskCode, request.code);
  bus.WriteWord(kDiskResult, 0);
  bus.WriteWord(kDiskPathNumber, request.pathNumber);
  bus.WriteWord(kDiskAccessMode, request.accessMode);
  bus.WriteLong(kDiskPosition, request.position);
  bus.WriteLong(kDiskCount, request.count);
  bus.WriteLong(kDiskFdNumber, request.fdNumber);
  bus.WriteLong(kDiskBufferAddress, request.bufferAddress);
  bus.WriteWord(kDiskDeviceIndex, request.deviceIndex);
  bus.WriteWord(kDiskDataDirSlot, request.dataDirSlot);
  bus.WriteWord(kDiskExecDirSlot, request.execDirSlot);
  std::vector<std::byte> name(kDiskNameSize, request.rawName ? std::byte{'x'} : std::byte{0});
  std::transform(request.name.begin(), request.name.begin() + std::min<std::size_t>(request.name.size(), kDiskNameSize),
                 name.begin(), [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  if (!request.rawName && request.name.size() >= kDiskNameSize) name.back() = std::byte{0};
  bus.CopyIn(kDiskName, name);
  bus.WriteWord(kDiskMailbox, kDiskNewRequest);
  bus.RingDoorbell();

  DiskReply reply;
  // A reply to a read may bring a double-buffered move; during a write the flags are the board's
  // own and must not be taken for one.
  bool moved = false;
  bool sent = !CarriesData(request.code);
  reply.status = link_.WaitFor(
      [&] {
        if (bus.ReadWord(kDiskReplyReady) != 0 || abandoned_) return true;
        if (!CarriesData(request.code) && !moved && bus.ReadWord(layout.flagA) != 0) {
          moved = link_.ReceiveMove(layout, reply.data, stop) == LinkStatus::done;
        }
        if (!sent && bus.ReadWord(kDiskBufferBusy) != 0) {
          sent = true;
          link_.SendMove(layout, request.data, stop);
        }
        return false;
      },
      stop);
  if (reply.status != LinkStatus::done) return reply;
  if (abandoned_ && bus.ReadWord(kDiskReplyReady) == 0) {
    reply.status = LinkStatus::stopped;
    return reply;
  }
  reply.result = bus.ReadWord(kDiskResult);
  reply.pathNumber = bus.ReadWord(kDiskPathNumber);
  reply.position = bus.ReadLong(kDiskPosition);
  reply.count = bus.ReadLong(kDiskCount);
  reply.dataDirSlot = bus.ReadWord(kDiskDataDirSlot);
  reply.execDirSlot = bus.ReadWord(kDiskExecDirSlot);
  if (!moved && !CarriesData(request.code) && bus.ReadWord(kDiskBufferBusy) != 0) {
    const std::uint32_t count = ReturnsDescriptor(request.code) ? kFdSize : std::min<std::uint32_t>(reply.count, kTransferHalf);
    reply.data.resize(count);
    bus.CopyOut(buffer, reply.data);
  }
  bus.WriteWord(kDiskBufferBusy, 0);
  return reply;
}

}  // namespace board
