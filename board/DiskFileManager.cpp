#include "board/DiskFileManager.h"

#include <algorithm>

#include "board/WindowMap.h"

namespace board {
namespace {

constexpr std::uint32_t kMailbox = kDiskRequest + 0x00;
constexpr std::uint32_t kCode = kDiskRequest + 0x02;
constexpr std::uint32_t kResult = kDiskRequest + 0x04;
constexpr std::uint32_t kPathNumber = kDiskRequest + 0x06;
constexpr std::uint32_t kAccessMode = kDiskRequest + 0x08;
constexpr std::uint32_t kPosition = kDiskRequest + 0x0A;
constexpr std::uint32_t kCount = kDiskRequest + 0x0E;
constexpr std::uint32_t kFdNumber = kDiskRequest + 0x12;
constexpr std::uint32_t kBufferAddress = kDiskRequest + 0x16;
constexpr std::uint32_t kDeviceIndex = kDiskRequest + 0x1A;
constexpr std::uint32_t kDataDirSlot = kDiskRequest + 0x1C;
constexpr std::uint32_t kExecDirSlot = kDiskRequest + 0x1E;
constexpr std::uint32_t kName = kDiskRequest + 0x20;
constexpr std::uint32_t kNameSize = 174;
constexpr std::uint32_t kReplyReady = kDiskRequest + 0xCE;
constexpr std::uint32_t kBufferBusy = kDiskRequest + 0xDC;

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
  for (std::uint32_t word : {layout.flagA, layout.countA, layout.flagB, layout.countB, kReplyReady, kBufferBusy}) {
    bus.WriteWord(word, 0);
  }
  bus.WriteWord(kCode, request.code);
  bus.WriteWord(kResult, 0);
  bus.WriteWord(kPathNumber, request.pathNumber);
  bus.WriteWord(kAccessMode, request.accessMode);
  bus.WriteLong(kPosition, request.position);
  bus.WriteLong(kCount, request.count);
  bus.WriteLong(kFdNumber, request.fdNumber);
  bus.WriteLong(kBufferAddress, request.bufferAddress);
  bus.WriteWord(kDeviceIndex, request.deviceIndex);
  bus.WriteWord(kDataDirSlot, request.dataDirSlot);
  bus.WriteWord(kExecDirSlot, request.execDirSlot);
  std::vector<std::byte> name(kNameSize, request.rawName ? std::byte{'x'} : std::byte{0});
  std::transform(request.name.begin(), request.name.begin() + std::min<std::size_t>(request.name.size(), kNameSize),
                 name.begin(), [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  if (!request.rawName && request.name.size() >= kNameSize) name.back() = std::byte{0};
  bus.CopyIn(kName, name);
  bus.WriteWord(kMailbox, 0x8000);
  bus.RingDoorbell();

  DiskReply reply;
  // A reply to a read may bring a double-buffered move; during a write the flags are the board's
  // own and must not be taken for one.
  bool moved = false;
  bool sent = !CarriesData(request.code);
  reply.status = link_.WaitFor(
      [&] {
        if (bus.ReadWord(kReplyReady) != 0 || abandoned_) return true;
        if (!CarriesData(request.code) && !moved && bus.ReadWord(layout.flagA) != 0) {
          moved = link_.ReceiveMove(layout, reply.data, stop) == LinkStatus::done;
        }
        if (!sent && bus.ReadWord(kBufferBusy) != 0) {
          sent = true;
          link_.SendMove(layout, request.data, stop);
        }
        return false;
      },
      stop);
  if (reply.status != LinkStatus::done) return reply;
  if (abandoned_ && bus.ReadWord(kReplyReady) == 0) {
    reply.status = LinkStatus::stopped;
    return reply;
  }
  reply.result = bus.ReadWord(kResult);
  reply.pathNumber = bus.ReadWord(kPathNumber);
  reply.position = bus.ReadLong(kPosition);
  reply.count = bus.ReadLong(kCount);
  reply.dataDirSlot = bus.ReadWord(kDataDirSlot);
  reply.execDirSlot = bus.ReadWord(kExecDirSlot);
  if (!moved && !CarriesData(request.code) && bus.ReadWord(kBufferBusy) != 0) {
    const std::uint32_t count = ReturnsDescriptor(request.code) ? kFdSize : std::min<std::uint32_t>(reply.count, kTransferHalf);
    reply.data.resize(count);
    bus.CopyOut(buffer, reply.data);
  }
  bus.WriteWord(kBufferBusy, 0);
  return reply;
}

}  // namespace board
