/*
 * Builds the rig's driver record in zeroed system memory and maps the board window into it. It
 * points the disk and CD service headers at that window and at the record's message queue. The
 * disk service gets its work and translator buffers through selectors, and devices 0 to 2 are
 * rooted at host folders. Requests travel from the board link's file manager on the caller's
 * thread to ExecuteOS9Command on the poller thread. The destructor stops the poller before undoing
 * the rest.
 */
#include "tests/disk/DiskService.h"

#include <filesystem>

#include "platform/Clock.h"
#include "player/core/Diagnostics.h"

using namespace kestrune;

DiskRig::DiskRig() : workBuffer_(kDiskWorkBufferSize), translatorBuffer_(kTranslatorBufferSize) {
  recordPointer_ = NewPtrSysClear(sizeof(DriverParams));
  record_ = platform::ResolveFarAs<DriverParams>(recordPointer_);
  std::uint16_t slot = 0;
  MapBoard(record_->boardBase, slot);
  const FarPtr queue = platform::FarAdd(recordPointer_, offsetof(DriverParams, msgQueue));
  // Both headers share the board base and the record's own message queue, addressed as a far
  // pointer offset into the record.
  for (ServiceHeader* header : {&record_->diskService.header, &record_->cdService.header}) {
    header->boardBase = record_->boardBase;
    header->msgQueue = queue;
  }
  record_->diskService.header.requestArea = platform::FarAdd(record_->boardBase, kDiskArea);
  record_->cdService.header.requestArea = platform::FarAdd(record_->boardBase, kCdArea);
  workSelector_ = platform::AllocSelector(workBuffer_);
  translatorSelector_ = platform::AllocSelector(translatorBuffer_);
  // The driver reaches each buffer through a far pointer at offset 0 of its selector.
  InstallDiskTables(record_->diskService, platform::MakeFarPtr(workSelector_, 0));
  record_->diskService.translatorBuffer = platform::MakeFarPtr(translatorSelector_, 0);
  // Each device folder is made before its root is set, and each root ends with '/'.
  for (int device = 0; device < 3; ++device) {
    std::filesystem::create_directories(Root(device));
    SetRoot(device, Root(device) + "/");
  }
  // The link runs over the test window's bus with a default Misbehaviour and a 20-second limit.
  link_ = std::make_unique<board::BoardLink>(window.Bus(), board::Misbehaviour{}, std::chrono::milliseconds(20000));
  files_ = std::make_unique<board::DiskFileManager>(*link_);
}

DiskRig::~DiskRig() {
  // The poller must stop first, because its loop dereferences record_, which is cleaned up and
  // disposed below.
  StopPolling();
  RBFMCleanUp(record_->diskService);
  UnmapBoard(record_->boardBase);
  DisposePtr(recordPointer_);
  platform::FreeSelector(workSelector_);
  platform::FreeSelector(translatorSelector_);
}

std::int16_t DiskRig::SetRoot(int device, const std::string& root) {
  return SetRBFMDeviceRoot(record_->diskService, static_cast<std::uint32_t>(device), root.c_str());
}

void DiskRig::StartPolling() {
  polling_ = true;
  poller_ = std::thread([this] {
    while (polling_) {
      // A failing command does not end the loop; its lastResult is reset to errNone and polling
      // goes on.
      if (ExecuteOS9Command(*record_) != errNone) record_->lastResult = errNone;
      platform::CpuRelax();
    }
  });
}

void DiskRig::StopPolling() {
  // Clearing the flag ends the loop at its next check. Checking joinable lets StopPolling run
  // twice, as it does when a test stopped polling before the destructor runs.
  polling_ = false;
  if (poller_.joinable()) poller_.join();
}

void DiskRig::Diagnostics(bool on) { WordWrite16(on ? 1 : 0, platform::FarAdd(record_->boardBase, kDiskArea + 0xE4)); }

// Writes ROMLIST.TXT, naming TRANS.TXT, and then the table itself into the modules folder. It then
// loads both into device 0's translator and returns InitTranslator's result, which the tests
// expect to be 0.
std::int16_t DiskRig::Translate(const std::string& table) {
  folders_.dir.Write("ROMLIST.TXT", "TRANS.TXT\r\n");
  folders_.dir.Write("TRANS.TXT", table);
  return InitTranslator(record_->diskService.translator, record_->diskService.translatorBuffer, kTranslatorBufferSize);
}

// Takes messages until the queue is empty, keeping queue order.
std::vector<std::string> DiskRig::Messages() {
  std::vector<std::string> messages;
  std::string text;
  std::uint32_t tag = 0;
  while (brivanel::TakeQueuedMessage(record_->msgQueue, text, tag)) messages.push_back(text);
  return messages;
}

board::DiskReply DiskRig::Send(board::DiskRequest request) { return files_->Transact(request); }

// The process id goes in dataDirSlot, and exec sets access bit 0x04, which the tests use to select
// the execution directory.
board::DiskReply DiskRig::Chd(std::uint16_t device, std::uint16_t pid, const std::string& name, bool exec) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(board::DiskCode::chd);
  request.deviceIndex = device;
  request.dataDirSlot = pid;
  request.accessMode = exec ? 0x04 : 0;
  request.name = name;
  return Send(request);
}

board::DiskReply DiskRig::Open(const std::string& name, std::uint16_t mode, std::uint16_t device) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(board::DiskCode::open);
  request.accessMode = mode;
  request.deviceIndex = device;
  request.name = name;
  return Send(request);
}

// Creates with access mode 3, the mode the tests call update.
board::DiskReply DiskRig::Create(const std::string& name, std::uint16_t device) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(board::DiskCode::create);
  request.accessMode = 3;
  request.deviceIndex = device;
  request.name = name;
  return Send(request);
}

board::DiskReply DiskRig::Close(std::uint16_t path) { return Simple(board::DiskCode::close, path); }

// line chooses readLine over read, with count as the limit.
board::DiskReply DiskRig::Read(std::uint16_t path, std::uint32_t count, bool line) {
  return Simple(line ? board::DiskCode::readLine : board::DiskCode::read, path, count);
}

// count is the whole data size, though a line write may transfer less.
board::DiskReply DiskRig::Write(std::uint16_t path, const std::string& data, bool line) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(line ? board::DiskCode::writeLine : board::DiskCode::write);
  request.pathNumber = path;
  request.count = static_cast<std::uint32_t>(data.size());
  request.data = Bytes(data);
  return Send(request);
}

board::DiskReply DiskRig::Seek(std::uint16_t path, std::uint32_t position) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(board::DiskCode::seek);
  request.pathNumber = path;
  request.position = position;
  return Send(request);
}

// Fills only code, path and count, for requests keyed by an open path.
board::DiskReply DiskRig::Simple(board::DiskCode code, std::uint16_t path, std::uint32_t count) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(code);
  request.pathNumber = path;
  request.count = count;
  return Send(request);
}

board::DiskReply DiskRig::ByName(board::DiskCode code, const std::string& name, std::uint16_t device) {
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(code);
  request.deviceIndex = device;
  request.name = name;
  return Send(request);
}
