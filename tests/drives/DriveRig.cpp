/*
 * Test scaffolding that installs virtual CD drives behind the MSCDEX and ASPI back ends, opens and
 * selects them through the exported drive calls and the rig's control codes, and reads the board's
 * sectors and table of contents while the rig polls. VirtualDrives owns what is installed: each
 * Mscdex, Aspi or Mmc call hands a drive to one back end, and its destructor closes both
 * references and uninstalls the MSCDEX drive and every SCSI target id it recorded. FarBuffer gives
 * tests memory reachable through a far address. The two logs hook the back ends' trace callbacks
 * and hand over what has built up on each Take. SharedDiscs builds its images once per process in
 * a folder that outlives every test.
 */
#include "tests/drives/DriveRig.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Aspi.h"
#include "platform/CdromIoctl.h"
#include "platform/Mscdex.h"
#include "tests/cd/DiscReader.h"

namespace drive_rig {

// References a test left open are closed first, then the drives and targets are uninstalled and
// both trace hooks cleared, so the next test starts with no back end holding a drive.
VirtualDrives::~VirtualDrives() {
  _PCDRIVECLOSE(kMscdexDriveRef);
  _PCDRIVECLOSE(kAspiDriveRef);
  platform::InstallMscdexDrive(nullptr);
  for (std::uint8_t id : targets_) platform::InstallScsiTarget(nullptr, id);
  platform::SetMscdexTrace(nullptr);
  platform::SetAspiTrace(nullptr);
}

std::shared_ptr<platform::ImageCdromDrive> VirtualDrives::Mscdex(const std::filesystem::path& image,
                                                                 platform::ImageDriveOptions options) {
  std::string error;
  // If Open fails, the failure is reported as a non-fatal expectation and the null result is still
  // installed, which is the same call the destructor uses to remove the MSCDEX drive.
  auto drive = platform::ImageCdromDrive::Open(image.string(), std::move(options), error);
  EXPECT_TRUE(drive) << error;
  UseMscdex(drive);
  return drive;
}

std::shared_ptr<platform::ImageCdromDrive> VirtualDrives::Aspi(const std::filesystem::path& image,
                                                               platform::ImageDriveOptions options,
                                                               std::uint8_t target) {
  std::string error;
  auto drive = platform::ImageCdromDrive::Open(image.string(), std::move(options), error);
  EXPECT_TRUE(drive) << error;
  // The image drive is wrapped in an ImageScsiTarget at the given target id; a null drive installs
  // nothing and is returned as is.
  if (drive) UseAspi(std::make_shared<platform::ImageScsiTarget>(drive), target);
  return drive;
}

std::shared_ptr<platform::MmcDrive> VirtualDrives::Mmc(bool aspi, const std::filesystem::path& image,
                                                       platform::MmcDriveOptions options,
                                                       platform::KernelCdromOptions kernel) {
  std::string error;
  std::shared_ptr<platform::MmcDrive> drive = platform::MmcDrive::OpenImage(image.string(), std::move(options), error);
  EXPECT_TRUE(drive) << error;
  if (!drive) return nullptr;
  // Both back ends reach the one KernelCdromDevice: ASPI through a target over its SG_IO handle,
  // MSCDEX through a drive over its ioctl handle. The MmcDrive is returned so tests can inspect
  // it, and the ASPI target goes to the default id.
  const auto device = std::make_shared<platform::KernelCdromDevice>(drive, std::move(kernel));
  if (aspi) {
    UseAspi(std::make_shared<platform::SgIoTarget>(device->OpenSgIo()));
  } else {
    UseMscdex(std::make_shared<platform::IoctlCdromDrive>(device->OpenIoctl()));
  }
  return drive;
}

void VirtualDrives::UseMscdex(std::shared_ptr<platform::CdromDrive> drive) {
  platform::InstallMscdexDrive(std::move(drive));
}

void VirtualDrives::UseAspi(std::shared_ptr<platform::ScsiTarget> target, std::uint8_t id) {
  platform::InstallScsiTarget(std::move(target), id);
  // Each id is recorded, repeats included, so the destructor uninstalls every target this object
  // installed.
  targets_.push_back(id);
}

FarBuffer::FarBuffer(std::size_t size) : far_(platform::FarAlloc(size, true)) {
  // bytes_ views the host memory behind the far address for exactly size bytes, so tests fill and
  // check through Bytes() what the driver reads and writes through Far().
  bytes_ = {reinterpret_cast<std::uint8_t*>(platform::ResolveFar(far_, size)), size};
}

FarBuffer::~FarBuffer() { platform::FarFree(far_); }

std::int16_t OpenDrive(bool aspi, std::int16_t& reference) {
  FarBuffer name(9);
  FarBuffer out(2);
  // The name is nine bytes: a count of 8, then ".AppleCD" for ASPI or ".MSCDEX" plus a zero byte
  // for MSCDEX, the only two forms _PCDRIVEOPEN accepts.
  std::memcpy(name.Bytes().data(), aspi ? "\x08.AppleCD" : "\x08.MSCDEX\0", 9);
  const std::int16_t result = _PCDRIVEOPEN(name.Far(), out.Far());
  // The reference is copied out even when the open fails, so callers check the result before using
  // it.
  std::memcpy(&reference, out.Bytes().data(), 2);
  return result;
}

std::int16_t OpenDrive(bool aspi) {
  std::int16_t reference = 0;
  return OpenDrive(aspi, reference);
}

std::int16_t SelectSource(cd_rig::DriverRig& rig, std::int16_t reference) {
  FarBuffer descriptor(80);
  // Only the reference is written into the 80-byte descriptor, at offset 24; the rig's control 705
  // receives the descriptor's far address.
  std::memcpy(descriptor.Bytes().data() + 24, &reference, 2);
  return rig.Control(705, {descriptor.Far()});
}

std::int16_t SelectDrive(cd_rig::DriverRig& rig, std::int16_t reference) {
  // Control 708 with 1 is sent first, and its error stops the selection before the source is
  // chosen.
  if (std::int16_t result = rig.Control(708, {1}); result != errNone) return result;
  return SelectSource(rig, reference);
}

const Discs& SharedDiscs() {
  static testing_support::TempFolder folder;
  // Being a function-local static, the set is built on first use and reused. audio and
  // audioWithGap come from the same folder and differ only in the gap option; dataOnly is the same
  // folder with its audio list emptied; longAudio holds a text file and one audio file of
  // kLongAudioBlocks raw sectors.
  static const Discs discs = [] {
    Discs built;
    const cd_rig::StandardDisc withAudio = cd_rig::WriteStandardFolder(folder / "audio");
    built.audio = cd_rig::BuildImage(folder, "audio.cd", withAudio, {false, false});
    built.audioWithGap = cd_rig::BuildImage(folder, "gap.cd", withAudio, {false, true});
    cd_rig::StandardDisc dataOnly = withAudio;
    dataOnly.audio.clear();
    built.dataOnly = cd_rig::BuildImage(folder, "data.cd", dataOnly, {false, false});
    cd_rig::StandardDisc longAudio{folder / "long", {"MUSIC.DA"}};
    testing_support::WriteBytes(longAudio.folder / "README.TXT", tool_run::Pattern(100, 7));
    testing_support::WriteBytes(longAudio.folder / "MUSIC.DA", tool_run::Pattern(kLongAudioBlocks * 2352, 8));
    built.longAudio = cd_rig::BuildImage(folder, "long.cd", longAudio, {false, false});
    return built;
  }();
  return discs;
}

DiscFacts FactsOf(const std::filesystem::path& image, bool scrambled, std::uint32_t gap) {
  disc_reader::Image disc(disc_reader::ReadWholeFile(image));
  // Descrambling happens before counting, and blocks excludes the gap, so a gapped image of N
  // sectors reports N minus 150 when gap is 150.
  if (scrambled) disc.Descramble();
  DiscFacts facts;
  facts.blocks = static_cast<std::uint32_t>(disc.Sectors()) - gap;
  const disc_reader::FileStructure structure = disc_reader::WalkFileStructure(disc, gap);
  for (const auto& [path, record] : structure.records) {
    facts.files[path] = record.firstBlock;
    // A record counts as an audio track when attribute bit 0x4000 is set and bit 0x8000 is clear;
    // the starts are sorted ascending below, so audioTracks.at(0) is the lowest.
    if ((record.attributes & 0x8000) == 0 && (record.attributes & 0x4000) != 0)
      facts.audioTracks.push_back(record.firstBlock);
  }
  std::sort(facts.audioTracks.begin(), facts.audioTracks.end());
  return facts;
}

MscdexLog::MscdexLog() {
  // The callback captures this, which is why the destructor clears the hook; the mutex lets Take
  // run while the callback appends.
  platform::SetMscdexTrace([this](std::span<const std::uint8_t> header, std::span<const std::uint8_t> block) {
    std::lock_guard lock(mutex_);
    requests_.push_back({Bytes(header.begin(), header.end()), Bytes(block.begin(), block.end())});
  });
}

MscdexLog::~MscdexLog() { platform::SetMscdexTrace(nullptr); }

std::vector<MscdexLog::Request> MscdexLog::Take() {
  std::lock_guard lock(mutex_);
  // std::exchange hands over every request so far and leaves the log empty, so each Take returns
  // only what arrived since the last one.
  return std::exchange(requests_, {});
}

AspiLog::AspiLog() {
  platform::SetAspiTrace([this](std::span<const std::uint8_t> block, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    requests_.push_back({Bytes(block.begin(), block.end()), Bytes(data.begin(), data.end())});
  });
}

AspiLog::~AspiLog() { platform::SetAspiTrace(nullptr); }

std::vector<AspiLog::Request> AspiLog::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

std::vector<AspiLog::Request> AspiLog::TakeCommands() {
  std::vector<Request> commands;
  for (Request& request : Take()) {
    // Only requests whose block is longer than 64 bytes and starts with 2 are kept; every other
    // request is drained and dropped as well.
    if (request.block.size() > 64 && request.block[0] == 2) commands.push_back(std::move(request));
  }
  return commands;
}

board::CdStatus BoardRead(cd_rig::DriverRig& rig, board::CdFileManager& manager, std::uint32_t lbn, std::uint32_t count,
                          Bytes& sectors) {
  // sectors is cleared first, so it holds only this read. The manager's read runs inside
  // WhilePolling, and each sector delivered is appended in order with true returned to the
  // manager.
  sectors.clear();
  return rig.WhilePolling([&] {
    return manager.Read(lbn, count, [&](std::span<const std::byte> sector) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(sector.data());
      sectors.insert(sectors.end(), data, data + sector.size());
      return true;
    });
  });
}

board::CdStatus BoardToc(cd_rig::DriverRig& rig, board::CdFileManager& manager, std::array<std::uint8_t, 510>& toc) {
  // The manager fills the 510-byte table while the rig polls the driver, and the manager's status
  // is passed back.
  return rig.WhilePolling([&] { return manager.ReadToc(toc); });
}

}  // namespace drive_rig
