// PC drives under test: virtual drives (disc images) put into the MSCDEX and ASPI stand-ins in
// place of the device settings, a settable clock for their audio, the drive interface opened the
// way the player opens it, and a drive selected as the CD service's source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/Kestrune.h"
#include "platform/CdromDrive.h"
#include "platform/ImageDrive.h"
#include "platform/ImageScsiTarget.h"
#include "platform/KernelCdrom.h"
#include "platform/MmcDrive.h"
#include "tests/cd/CdRig.h"

namespace drive_rig {

using Bytes = std::vector<std::uint8_t>;

// A clock for the virtual drives' audio that moves only when told.
class FakeClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(micros_.load()));
  }
  void Advance(std::chrono::microseconds by) { micros_ += by.count(); }
  std::function<std::chrono::steady_clock::time_point()> Function() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<std::int64_t> micros_{1'000'000'000};
};

// The two stand-ins serve these drives for the life of the object; afterwards the settings again.
class VirtualDrives {
 public:
  VirtualDrives() = default;
  ~VirtualDrives();
  VirtualDrives(const VirtualDrives&) = delete;
  VirtualDrives& operator=(const VirtualDrives&) = delete;

  // A virtual drive holding image for MSCDEX, and another for ASPI at target.
  std::shared_ptr<platform::ImageCdromDrive> Mscdex(const std::filesystem::path& image,
                                                    platform::ImageDriveOptions options = {});
  std::shared_ptr<platform::ImageCdromDrive> Aspi(const std::filesystem::path& image,
                                                  platform::ImageDriveOptions options = {}, std::uint8_t target = 0);
  // A current MMC drive holding image, behind the kernel's CD-ROM interfaces as a real drive is:
  // for MSCDEX through the CD-ROM ioctls, for ASPI at target 0 through SG_IO.
  std::shared_ptr<platform::MmcDrive> Mmc(bool aspi, const std::filesystem::path& image,
                                          platform::MmcDriveOptions options = {},
                                          platform::KernelCdromOptions kernel = {});
  void UseMscdex(std::shared_ptr<platform::CdromDrive> drive);
  void UseAspi(std::shared_ptr<platform::ScsiTarget> target, std::uint8_t id = 0);

 private:
  std::vector<std::uint8_t> targets_;
};

// Opens a back end through _PCDRIVEOPEN with the name as the player passes it (".AppleCD" or
// ".MSCDEX" and a zero byte, eight characters); the reference it stored.
std::int16_t OpenDrive(bool aspi, std::int16_t& reference);
std::int16_t OpenDrive(bool aspi);

// Control 708 with 1, then control 705 with the reference.
std::int16_t SelectDrive(cd_rig::DriverRig& rig, std::int16_t reference);
// Control 705 with the reference as it stands (realDrive unchanged).
std::int16_t SelectSource(cd_rig::DriverRig& rig, std::int16_t reference);

// Memory with a selector, for far pointers the tests hand to the interface.
class FarBuffer {
 public:
  explicit FarBuffer(std::size_t size);
  ~FarBuffer();
  FarBuffer(const FarBuffer&) = delete;
  FarBuffer& operator=(const FarBuffer&) = delete;
  FarPtr Far() const { return far_; }
  std::span<std::uint8_t> Bytes() { return bytes_; }

 private:
  FarPtr far_ = 0;
  std::span<std::uint8_t> bytes_;
};

// Images built once for the whole run by mkcdi: the standard folder with its two CD audio files
// (without and with the gap) and with every file as data; and a disc with one data file and 20
// seconds of CD audio.
struct Discs {
  std::filesystem::path audio;
  std::filesystem::path audioWithGap;
  std::filesystem::path dataOnly;
  std::filesystem::path longAudio;
};
inline constexpr std::uint32_t kLongAudioBlocks = 20 * 75;
const Discs& SharedDiscs();

// What an image holds, read by the tests' own disc reader: its blocks (the lead-out of a drive
// holding it), the first blocks of its CD audio files in order (tracks 2, 3, ...), and the first
// block of each file by path.
struct DiscFacts {
  std::uint32_t blocks = 0;
  std::vector<std::uint32_t> audioTracks;
  std::map<std::string, std::uint32_t> files;
};
DiscFacts FactsOf(const std::filesystem::path& image, bool scrambled = false, std::uint32_t gap = 0);

// The requests the MSCDEX stand-in receives while the object lives.
class MscdexLog {
 public:
  struct Request {
    Bytes header;
    Bytes block;
  };
  MscdexLog();
  ~MscdexLog();
  std::vector<Request> Take();

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// The request blocks the ASPI stand-in receives while the object lives: the block up to the end of
// its CDB, and the data it sends.
class AspiLog {
 public:
  struct Request {
    Bytes block;
    Bytes dataOut;
    std::uint8_t Opcode() const { return block.size() > 64 ? block[64] : 0; }
    std::span<const std::uint8_t> Cdb() const {
      return std::span(block).subspan(std::min<std::size_t>(64, block.size()));
    }
  };
  AspiLog();
  ~AspiLog();
  std::vector<Request> Take();
  // The executed SCSI commands among them.
  std::vector<Request> TakeCommands();

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// The board's read of count sectors from lbn while the loop polls.
board::CdStatus BoardRead(cd_rig::DriverRig& rig, board::CdFileManager& manager, std::uint32_t lbn, std::uint32_t count,
                          Bytes& sectors);

// The 510-byte table of contents the board receives.
board::CdStatus BoardToc(cd_rig::DriverRig& rig, board::CdFileManager& manager, std::array<std::uint8_t, 510>& toc);

}  // namespace drive_rig
