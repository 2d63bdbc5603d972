// The ASPI manager stand-in.
#include "platform/Aspi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ByteOrder.h"
#include "platform/DosMemory.h"
#include "platform/DriveDevices.h"
#include "platform/ImageDrive.h"
#include "platform/ImageScsiTarget.h"
#include "platform/KernelCdrom.h"
#include "platform/SoundDeck.h"

namespace platform {
namespace {

constexpr std::uint32_t kEntryPoint = MakeRealMode(0xC800, 0x0040);
constexpr std::uint8_t kSettingTarget = 0;
constexpr std::size_t kMaxCdb = 16;
constexpr std::array<std::uint8_t, 6> kInquiry = {0x12, 0x00, 0x00, 0x00, 36, 0x00};

struct State {
  std::mutex mutex;
  std::map<std::uint8_t, std::shared_ptr<ScsiTarget>> installed;
  std::shared_ptr<ScsiTarget> opened;
  std::string openedDevice;
  AspiTrace trace;
};

State& Current() {
  static State state;
  return state;
}

std::shared_ptr<ScsiTarget> TargetAt(std::uint8_t id) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  if (auto it = state.installed.find(id); it != state.installed.end()) return it->second;
  if (id != kSettingTarget) return nullptr;
  const std::string device = CurrentDriveDevices().scsi;
  if (state.opened && state.openedDevice == device) return state.opened;
  state.opened.reset();
  std::string error;
  if (const std::optional<std::string> image = ImageOfDevice(device)) {
    if (std::shared_ptr<ImageCdromDrive> drive = ImageCdromDrive::Open(*image, {.deck = MakeSoundDeck}, error)) {
      state.opened = std::make_shared<ImageScsiTarget>(std::move(drive));
    }
  } else if (const std::optional<std::string> mmcImage = MmcImageOfDevice(device)) {
    if (std::shared_ptr<KernelCdromDevice> node = MmcImageDevice(*mmcImage, error)) {
      state.opened = std::make_shared<SgIoTarget>(node->OpenSgIo());
    }
  } else if (std::unique_ptr<SgIoPort> port = OpenScsiDevice(device, error)) {
    state.opened = std::make_shared<SgIoTarget>(std::move(port));
  }
  if (!state.opened) {
    std::fprintf(stderr, "Kestrune: no SCSI CD-ROM at target 0: %s\n", error.c_str());
    return nullptr;
  }
  state.openedDevice = device;
  return state.opened;
}

bool IsSectorRead(std::uint8_t opcode) { return opcode == 0x08 || opcode == 0x28 || opcode == 0xA8 || opcode == 0xBE; }

std::uint8_t GetDeviceType(std::uint8_t* block) {
  const std::shared_ptr<ScsiTarget> target = TargetAt(block[kAspiTarget]);
  if (!target || block[kAspiLun] != 0) return kAspiNoDevice;
  std::array<std::uint8_t, 36> inquiry{};
  const ScsiOutcome outcome = target->Execute({kInquiry, ScsiDirection::fromDevice, inquiry});
  if (outcome.transport != ScsiOutcome::Transport::ok || outcome.status != kScsiGood) return kAspiNoDevice;
  block[kAspiDeviceType] = inquiry[0] & 0x1F;
  return kAspiDone;
}

std::uint8_t ExecuteScsi(std::uint32_t address, std::uint8_t* head, const AspiTrace& trace) {
  const std::size_t cdbLength = head[kAspiCdbLength];
  const std::size_t senseLength = head[kAspiSenseLength];
  if (cdbLength == 0 || cdbLength > kMaxCdb) return kAspiInvalidCommand;
  auto* block = reinterpret_cast<std::uint8_t*>(ResolveRealMode(address, kAspiCdb + cdbLength + senseLength));
  if (block == nullptr) return kAspiInvalidCommand;
  const std::size_t length = Little32(std::span(block + kAspiDataLength, 4), 0);
  std::span<std::uint8_t> data;
  if (length != 0) {
    auto* bytes =
        reinterpret_cast<std::uint8_t*>(ResolveRealMode(Little32(std::span(block + kAspiDataPointer, 4), 0), length));
    if (bytes == nullptr) return kAspiInvalidCommand;
    data = {bytes, length};
  }
  ScsiDirection direction = ScsiDirection::none;
  switch (block[kAspiFlags] & (kAspiDataIn | kAspiDataOut)) {
    case kAspiDataIn: direction = ScsiDirection::fromDevice; break;
    case kAspiDataOut: direction = ScsiDirection::toDevice; break;
    default: break;
  }
  const std::span<const std::uint8_t> cdb(block + kAspiCdb, cdbLength);
  if (trace)
    trace({block, kAspiCdb + cdbLength}, direction == ScsiDirection::toDevice ? data : std::span<std::uint8_t>{});
  const std::shared_ptr<ScsiTarget> target = TargetAt(block[kAspiTarget]);
  if (!target || block[kAspiLun] != 0) {
    block[kAspiHostStatus] = kAspiHostSelectionTimeout;
    return kAspiFailed;
  }
  const ScsiOutcome outcome = target->Execute({cdb, direction, data});
  switch (outcome.transport) {
    case ScsiOutcome::Transport::ok: break;
    case ScsiOutcome::Transport::noDevice: block[kAspiHostStatus] = kAspiHostSelectionTimeout; return kAspiFailed;
    case ScsiOutcome::Transport::timedOut: block[kAspiHostStatus] = kAspiHostTimeout; return kAspiFailed;
    case ScsiOutcome::Transport::failed: block[kAspiHostStatus] = kAspiHostBusFree; return kAspiFailed;
    case ScsiOutcome::Transport::dataOverrun: block[kAspiHostStatus] = kAspiHostDataRun; return kAspiFailed;
  }
  block[kAspiTargetStatus] = outcome.status;
  if (outcome.status != kScsiGood) {
    std::copy_n(outcome.sense.begin(), std::min(senseLength, outcome.senseLength), block + kAspiCdb + cdbLength);
    return kAspiFailed;
  }
  // Sectors that did not all arrive are a failed read; other replies may be shorter than asked.
  if (outcome.residual != 0 && IsSectorRead(cdb[0])) {
    block[kAspiHostStatus] = kAspiHostDataRun;
    return kAspiFailed;
  }
  return kAspiDone;
}

}  // namespace

bool AspiOpenManager(std::uint32_t& entryPoint) {
  entryPoint = kEntryPoint;
  return true;
}

bool AspiCallManager(std::uint32_t entryPoint, std::uint32_t requestBlock) {
  if (entryPoint != kEntryPoint) return false;
  auto* head = reinterpret_cast<std::uint8_t*>(ResolveRealMode(requestBlock, kAspiCdb));
  if (head == nullptr) return false;
  AspiTrace trace;
  {
    State& state = Current();
    std::lock_guard lock(state.mutex);
    trace = state.trace;
  }
  std::uint8_t status = kAspiInvalidCommand;
  if (head[kAspiAdapter] != 0) {
    status = kAspiInvalidAdapter;
  } else if (head[0] == kAspiGetDeviceType) {
    if (trace) trace({head, kAspiCdb}, {});
    status = GetDeviceType(head);
  } else if (head[0] == kAspiExecuteScsi) {
    status = ExecuteScsi(requestBlock, head, trace);
  }
  std::atomic_ref<std::uint8_t>(head[kAspiStatus]).store(status, std::memory_order_release);
  return true;
}

void AspiCloseManager() {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.opened.reset();
  state.openedDevice.clear();
}

void InstallScsiTarget(std::shared_ptr<ScsiTarget> target, std::uint8_t id) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  if (target) {
    state.installed[id] = std::move(target);
  } else {
    state.installed.erase(id);
  }
}

void SetAspiTrace(AspiTrace trace) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.trace = std::move(trace);
}

}  // namespace platform
