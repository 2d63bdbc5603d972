#include "board/PreviewProgram.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "board/WindowMap.h"
#include "platform/CdFormat.h"

namespace board {
namespace {

constexpr std::uint32_t kParamTime = kPreviewParams + kPreviewTime;
constexpr std::uint32_t kParamRate = kPreviewParams + kPreviewRate;
constexpr std::uint32_t kParamWidth = kPreviewParams + kPreviewWidth;
constexpr std::uint32_t kParamHeight = kPreviewParams + kPreviewHeight;
constexpr std::uint32_t kParamExtra = kPreviewParams + kPreviewExtra;
constexpr std::uint32_t kParamPlayMode = kPreviewParams + kPreviewPlayMode;
constexpr std::uint32_t kParamSpeedStep = kPreviewParams + kPreviewSpeedStep;
constexpr std::uint32_t kParamWindowWidth = kPreviewParams + kPreviewImageWidth;
constexpr std::uint32_t kParamWindowHeight = kPreviewParams + kPreviewImageHeight;

// Results, as the 16-bit words of the host's result codes.
constexpr std::int16_t kResultOk = 0;
constexpr std::int16_t kResultUnexpectedCommand = -25133;
constexpr std::int16_t kResultPlay = -25127;
constexpr std::int16_t kResultPlayEndedEof = -25131;
constexpr std::int16_t kResultPlaybackEndedEof = -25137;
constexpr std::int16_t kResultOpenFile = -25121;
constexpr std::int16_t kResultReadFile = -25123;
constexpr std::int16_t kResultBadIff = -25124;

constexpr std::uint32_t kPictureWidth = 768;
constexpr std::uint32_t kPictureHeightNtsc = 480;
constexpr std::uint32_t kPictureHeightPal = 576;
constexpr std::uint32_t kImageWidth = 384;
constexpr std::uint32_t kImageHeightNtsc = 240;
constexpr std::uint32_t kImageHeightPal = 280;
constexpr std::uint32_t kAudioBytesPerSecond = 37800;
constexpr std::uint32_t kAudioSampleRate = 37800;
constexpr std::uint32_t kAudioChannels = 2;
constexpr std::uint32_t kAudioBits = 4;
constexpr std::int64_t kSectorsPerSecond = platform::kFramesPerSecond;

constexpr std::uint16_t kAnyState = 0xFF;
constexpr std::size_t kMaxTaken = 4096;

// The disk side: the program's own OS-9 process, reading in the disk service's transfer size.
constexpr std::uint16_t kPreviewProcess = 3;
constexpr std::uint16_t kModeRead = 0x01;
constexpr std::uint32_t kReadChunk = 32768;
constexpr std::uint16_t kErrorEndOfFile = os9EndOfFile;
constexpr std::size_t kMaxFileBytes = 64u << 20;

// A raw real-time sector: subheader submode at byte 18, data from byte 24.
constexpr std::size_t kSubmodeOffset = 18;
constexpr std::uint8_t kSubmodeVideo = 0x02;
constexpr std::size_t kDataOffset = 24;

constexpr std::uint32_t kFrameRates[16] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 0, 0, 0, 0, 0, 0, 0};

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::uint8_t Byte(std::span<const std::byte> data, std::size_t at) { return std::to_integer<std::uint8_t>(data[at]); }

// The device index and name a board path is sent with: /h0, /dd or /h1 (the default).
std::uint16_t DeviceOf(const std::string& path) {
  if (path.rfind("/h0/", 0) == 0) return 0;
  if (path.rfind("/dd/", 0) == 0) return 1;
  return 2;
}

// Why a file could not be shown or played.
std::string FileProblem(std::int16_t result) {
  switch (result) {
    case kResultOpenFile: return "cannot be opened";
    case kResultReadFile: return "cannot be read";
    default: return "is no CD-i IFF file of this kind";
  }
}

}  // namespace

struct PreviewProgram::Rule {
  std::uint16_t command;
  const char* name;
  bool takesName;               // the host wrote a file name for it
  std::uint16_t allowedStates;  // State bits
  void (PreviewProgram::*run)();
};

const PreviewProgram::Rule* PreviewProgram::FindRule(std::uint16_t command) {
  static constexpr std::array<Rule, 14> kRules = {{
      {kPvPlay, "play", true, ready, &PreviewProgram::Play},
      {kPvPause, "pause", false, playing | paused, &PreviewProgram::Pause},
      {kPvPlayOn, "play on", false, playing | still | paused | forward | rewind, &PreviewProgram::PlayOn},
      {kPvStop, "stop", false, kAnyState, &PreviewProgram::Stop},
      {kPvShowImage, "show image", true, ready | image, &PreviewProgram::ShowImage},
      {kPvPlayAudio, "play audio", true, ready, &PreviewProgram::PlayAudio},
      {kPvLeavePreview, "leave preview", false, kAnyState, &PreviewProgram::Stop},
      {kPvCloseImage, "close image", false, kAnyState, &PreviewProgram::Stop},
      {kPvStopAudio, "stop audio", false, kAnyState, &PreviewProgram::Stop},
      {kPvFreeze, "freeze", false, playing, &PreviewProgram::Freeze},
      {kPvFileInformation, "file information", true, ready, &PreviewProgram::FileInformation},
      {kPvNextFrame, "next frame", true, playing | still | ready | forward, &PreviewProgram::NextFrame},
      {kPvChangeSpeed, "change speed", false, playing | still | forward | rewind, &PreviewProgram::ChangeSpeed},
      {kPvCue, "cue", true, ready, &PreviewProgram::Cue},
  }};
  auto found = std::find_if(kRules.begin(), kRules.end(), [&](const Rule& rule) { return rule.command == command; });
  return found != kRules.end() ? &*found : nullptr;
}

PreviewProgram::PreviewProgram(platform::WindowBus& bus, CdFileManager& cd, DiskFileManager& disk,
                               std::function<void(std::string_view)> report)
    : bus_(bus), cd_(cd), disk_(disk), report_(std::move(report)), player_([this](std::stop_token stop) {
        RunPlayer(stop);
      }) {}

PreviewProgram::~PreviewProgram() {
  {
    std::lock_guard lock(mutex_);
    CancelJob();
  }
  player_.request_stop();
  changed_.notify_all();
}

void PreviewProgram::Start(bool pal) {
  std::lock_guard lock(mutex_);
  CancelJob();
  changed_.notify_all();
  pal_ = pal;
  state_ = ready;
  position_ = 0;
  publishedTime_ = 0;
  diskAttached_ = false;
  bus_.WriteWord(kPreviewCommand, 0);
  bus_.WriteWord(kPreviewResult, static_cast<std::uint16_t>(kResultOk));
  bus_.WriteWord(kPreviewState, ready);
}

void PreviewProgram::Halt() {
  std::lock_guard lock(mutex_);
  CancelJob();
  state_ = ready;
  changed_.notify_all();
}

std::uint16_t PreviewProgram::CurrentState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<PreviewProgram::Taken> PreviewProgram::Poll() {
  const std::uint16_t command = bus_.ReadWord(kPreviewCommand);
  if (command == 0) return std::nullopt;
  std::unique_lock lock(mutex_);
  const State before = state_;
  const Rule* rule = FindRule(command);
  const bool allowed = rule != nullptr && (rule->allowedStates & state_) != 0;
  const std::string name = allowed && rule->takesName ? FileName() : std::string();
  if (allowed) (this->*rule->run)();
  if (taken_.size() < kMaxTaken) taken_.push_back(command);
  // State and result first: the host reads them once it sees the command taken.
  PublishState(static_cast<std::uint16_t>(allowed ? kResultOk : kResultUnexpectedCommand));
  bus_.WriteWord(kPreviewCommand, 0);
  const State after = state_;
  lock.unlock();
  changed_.notify_all();

  if (!allowed) return Taken{command, false, Format("preview: command %u refused in state %u", command, before)};
  return Taken{command, true,
               Format("preview: %u %s%s%s -> state %u", command, rule->name, name.empty() ? "" : " ", name.c_str(),
                      static_cast<unsigned>(after))};
}

std::vector<std::uint16_t> PreviewProgram::CommandsTaken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void PreviewProgram::PublishState(std::uint16_t result) {
  bus_.WriteWord(kPreviewState, state_);
  bus_.WriteWord(kPreviewResult, result);
}

// --- Commands -----------------------------------------------------------------------------------

void PreviewProgram::Enter(State state) { state_ = state; }

void PreviewProgram::CancelJob() {
  ++generation_;
  pending_.reset();
  // A play in progress stops taking sectors, and the CD service ends it on the host.
  if (mpegRunning_) cd_.RequestStop();
}

void PreviewProgram::StartJob(JobKind kind) {
  CancelJob();
  pending_ = Job{kind, FileName(), generation_, bus_.ReadLong(kParamWindowWidth), bus_.ReadLong(kParamWindowHeight)};
}

void PreviewProgram::OpenStream() {
  position_ = 0;
  stepSectors_ = 0;
  publishedTime_ = 0;
  sequenceSeen_ = false;
  frameRate_ = FramesPerSecond();
  width_ = kPictureWidth;
  height_ = pal_ ? kPictureHeightPal : kPictureHeightNtsc;
  bus_.WriteLong(kParamExtra, 0);
  bus_.WriteLong(kParamTime, 0);
  bus_.WriteLong(kParamRate, frameRate_);
  bus_.WriteLong(kParamWidth, width_);
  bus_.WriteLong(kParamHeight, height_);
  StartJob(JobKind::mpeg);
}

void PreviewProgram::Play() {
  OpenStream();
  Enter(playing);
}

void PreviewProgram::PlayOn() { Enter(playing); }

void PreviewProgram::Pause() { Enter(state_ == paused ? playing : paused); }

void PreviewProgram::Stop() {
  CancelJob();
  Enter(ready);
}

void PreviewProgram::ShowImage() {
  bus_.WriteLong(kParamRate, kImageWidth);
  bus_.WriteLong(kParamWidth, pal_ ? kImageHeightPal : kImageHeightNtsc);
  bus_.WriteLong(kParamHeight, 0);
  StartJob(JobKind::image);
  Enter(image);
}

void PreviewProgram::PlayAudio() {
  bus_.WriteLong(kParamRate, kAudioSampleRate);
  bus_.WriteLong(kParamWidth, kAudioChannels);
  bus_.WriteLong(kParamHeight, kAudioBits);
  StartJob(JobKind::audio);
  Enter(audio);
}

void PreviewProgram::Freeze() { Enter(still); }

void PreviewProgram::FileInformation() {
  bus_.WriteLong(kParamTime, 0);
  bus_.WriteLong(kParamWidth, kPictureWidth);
  bus_.WriteLong(kParamHeight, pal_ ? kPictureHeightPal : kPictureHeightNtsc);
}

// From ready the stream opens on its first frame; while it plays, one frame's sectors go through.
void PreviewProgram::NextFrame() {
  if (state_ == ready) {
    OpenStream();
  } else {
    stepSectors_ += static_cast<std::uint32_t>(std::max<std::int64_t>(1, kSectorsPerSecond / std::max(frameRate_, 1u)));
  }
  Enter(still);
}

void PreviewProgram::ChangeSpeed() {
  const auto step = static_cast<std::int16_t>(bus_.ReadWord(kParamSpeedStep));
  Enter(step > 0 ? forward : step < 0 ? rewind : playing);
}

void PreviewProgram::Cue() {
  OpenStream();
  Enter(still);
}

// --- The player thread ----------------------------------------------------------------------------

void PreviewProgram::RunPlayer(std::stop_token stop) {
  std::stop_callback wake(stop, [this] { changed_.notify_all(); });
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_.has_value() || stop.stop_requested(); });
    if (stop.stop_requested()) return;
    const Job job = *std::exchange(pending_, std::nullopt);
    lock.unlock();
    switch (job.kind) {
      case JobKind::mpeg: PlayMpeg(job, stop); break;
      case JobKind::image: ShowImageFile(job, stop); break;
      case JobKind::audio: PlayAudioFile(job, stop); break;
    }
  }
}

void PreviewProgram::Finish(const Job& job, std::int16_t result, const std::string& line) {
  std::unique_lock lock(mutex_);
  if (!Current(job)) return;
  state_ = ready;
  PublishState(static_cast<std::uint16_t>(result));
  lock.unlock();
  changed_.notify_all();
  report_(line);
}

void PreviewProgram::PlayMpeg(const Job& job, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (!Current(job)) return;
    mpegRunning_ = true;
  }
  std::uint32_t sectors = 0;
  const CdStatus status = cd_.MpegPlay(0, [&](std::span<const std::byte> sector) {
    ++sectors;
    return TakeSector(job, sector, stop);
  });
  {
    std::lock_guard lock(mutex_);
    mpegRunning_ = false;
  }
  if (status == CdStatus::stopped) return;
  std::string time;
  {
    std::lock_guard lock(mutex_);
    time = Format("%02u:%02u:%02u", publishedTime_ >> 24, (publishedTime_ >> 16) & 0xFF, (publishedTime_ >> 8) & 0xFF);
  }
  if (status == CdStatus::ok) {
    Finish(job, kResultPlayEndedEof,
           Format("preview: %s played to its end: %u sectors, %s", job.name.c_str(), sectors, time.c_str()));
  } else {
    Finish(job, kResultPlay, Format("preview: %s ended: %s", job.name.c_str(), CdStatusText(status)));
  }
}

// Holds the sector while the picture is paused or still (a next frame lets some through), takes
// it more slowly in slow play, and moves the play position.
bool PreviewProgram::TakeSector(const Job& job, std::span<const std::byte> sector, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto gone = [&] { return !Current(job) || stop.stop_requested(); };
  for (;;) {
    if (gone()) return false;
    if (state_ == still && stepSectors_ > 0) {
      --stepSectors_;
      break;
    }
    if (state_ != paused && state_ != still) break;
    changed_.wait(lock);
  }
  if (state_ == playing) {
    const std::int64_t slowdown = std::clamp<std::int64_t>(bus_.ReadWord(kParamPlayMode), 1, 8);
    if (slowdown > 1) {
      changed_.wait_for(lock, std::chrono::milliseconds((slowdown - 1) * 1000 / kSectorsPerSecond),
                        [&] { return gone() || state_ != playing; });
      if (gone()) return false;
    }
  }
  ReadSequenceHeader(sector);
  const auto step = static_cast<std::int16_t>(bus_.ReadWord(kParamSpeedStep));
  switch (state_) {
    case forward: position_ += std::max<std::int16_t>(step, 1); break;
    case rewind: position_ = std::max<std::int64_t>(position_ + std::min<std::int16_t>(step, -1), 0); break;
    default: ++position_; break;
  }
  PublishTime();
  return true;
}

// The first sequence header in the video gives the picture size and the frame rate.
void PreviewProgram::ReadSequenceHeader(std::span<const std::byte> sector) {
  if (sequenceSeen_ || sector.size() <= kDataOffset + 8 || (Byte(sector, kSubmodeOffset) & kSubmodeVideo) == 0) return;
  for (std::size_t at = kDataOffset; at + 8 <= sector.size(); ++at) {
    if (Byte(sector, at) != 0 || Byte(sector, at + 1) != 0 || Byte(sector, at + 2) != 1 ||
        Byte(sector, at + 3) != 0xB3) {
      continue;
    }
    const std::uint32_t width = (std::uint32_t{Byte(sector, at + 4)} << 4) | (Byte(sector, at + 5) >> 4);
    const std::uint32_t height = ((std::uint32_t{Byte(sector, at + 5)} & 0x0F) << 8) | Byte(sector, at + 6);
    const std::uint32_t rate = kFrameRates[Byte(sector, at + 7) & 0x0F];
    if (width == 0 || height == 0 || rate == 0) return;
    sequenceSeen_ = true;
    frameRate_ = rate;
    width_ = width * 2;
    height_ = height * 2;
    bus_.WriteLong(kParamRate, frameRate_);
    bus_.WriteLong(kParamWidth, width_);
    bus_.WriteLong(kParamHeight, height_);
    return;
  }
}

void PreviewProgram::PublishTime() {
  const std::int64_t seconds = position_ / kSectorsPerSecond;
  const auto frame = static_cast<std::uint32_t>(position_ % kSectorsPerSecond * frameRate_ / kSectorsPerSecond);
  const auto hours = static_cast<std::uint32_t>(std::min<std::int64_t>(seconds / 3600, 255));
  const auto minutes = static_cast<std::uint32_t>(seconds / 60 % 60);
  const auto secs = static_cast<std::uint32_t>(seconds % 60);
  const std::uint32_t time = hours << 24 | minutes << 16 | secs << 8 | frame;
  if (time == publishedTime_) return;
  publishedTime_ = time;
  bus_.WriteLong(kParamTime, time);
}

bool PreviewProgram::AttachDisk(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (diskAttached_) return true;
  }
  DiskRequest chd;
  chd.code = static_cast<std::uint16_t>(DiskCode::chd);
  chd.deviceIndex = 2;
  chd.dataDirSlot = kPreviewProcess;
  chd.name = "/h1";
  const DiskReply reply = disk_.Transact(chd, stop);
  if (!reply.ok()) return false;
  std::lock_guard lock(mutex_);
  diskSlot_ = reply.dataDirSlot;
  diskAttached_ = true;
  return true;
}

// Reads a whole file through the disk service and checks that it is a CD-i IFF file of the type.
std::int16_t PreviewProgram::ReadIffFile(const Job& job, const char* type, std::vector<std::byte>& data,
                                         std::stop_token stop) {
  if (!AttachDisk(stop)) return kResultOpenFile;
  std::uint16_t slot = 0;
  {
    std::lock_guard lock(mutex_);
    slot = diskSlot_;
  }
  DiskRequest open;
  open.code = static_cast<std::uint16_t>(DiskCode::open);
  open.deviceIndex = DeviceOf(job.name);
  open.dataDirSlot = slot;
  open.execDirSlot = slot;
  open.accessMode = kModeRead;
  open.name = job.name;
  const DiskReply opened = disk_.Transact(open, stop);
  if (!opened.ok()) return kResultOpenFile;

  std::int16_t result = kResultOk;
  for (;;) {
    DiskRequest read;
    read.code = static_cast<std::uint16_t>(DiskCode::read);
    read.pathNumber = opened.pathNumber;
    read.count = kReadChunk;
    const DiskReply piece = disk_.Transact(read, stop);
    data.insert(data.end(), piece.data.begin(), piece.data.end());
    if (piece.status == LinkStatus::done && (piece.result == kErrorEndOfFile || (piece.ok() && piece.data.empty())))
      break;
    if (!piece.ok() || data.size() > kMaxFileBytes) {
      result = kResultReadFile;
      break;
    }
  }
  DiskRequest close;
  close.code = static_cast<std::uint16_t>(DiskCode::close);
  close.pathNumber = opened.pathNumber;
  disk_.Transact(close, stop);
  if (result != kResultOk) return result;
  if (data.size() < 12 || std::memcmp(data.data(), "FORM", 4) != 0 || std::memcmp(data.data() + 8, type, 4) != 0) {
    return kResultBadIff;
  }
  return kResultOk;
}

void PreviewProgram::ShowImageFile(const Job& job, std::stop_token stop) {
  std::vector<std::byte> data;
  const std::int16_t result = ReadIffFile(job, "IMAG", data, stop);
  if (result != kResultOk) {
    Finish(job, result, "preview: image " + job.name + " " + FileProblem(result));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!Current(job)) return;
    bus_.WriteLong(kParamRate, job.windowWidth);
    bus_.WriteLong(kParamWidth, job.windowHeight);
    bus_.WriteLong(kParamHeight, static_cast<std::uint32_t>(data.size()));
  }
  report_(Format("preview: image %s, %zu bytes, shown in %u*%u", job.name.c_str(), data.size(), job.windowWidth,
                 job.windowHeight));
}

void PreviewProgram::PlayAudioFile(const Job& job, std::stop_token stop) {
  std::vector<std::byte> data;
  const std::int16_t result = ReadIffFile(job, "AUDI", data, stop);
  if (result != kResultOk) {
    Finish(job, result, "preview: audio " + job.name + " " + FileProblem(result));
    return;
  }
  const auto length = std::chrono::milliseconds(data.size() * 1000 / kAudioBytesPerSecond);
  report_(Format("preview: audio %s, %zu bytes, %lld ms", job.name.c_str(), data.size(),
                 static_cast<long long>(length.count())));
  {
    std::unique_lock lock(mutex_);
    const auto end = std::chrono::steady_clock::now() + length;
    changed_.wait_until(lock, end, [&] { return !Current(job) || stop.stop_requested(); });
    if (!Current(job) || stop.stop_requested()) return;
  }
  Finish(job, kResultPlaybackEndedEof, "preview: audio " + job.name + " played to its end");
}

std::string PreviewProgram::FileName() const {
  std::array<std::byte, kPreviewNameSize> bytes{};
  bus_.CopyOut(kPreviewName, bytes);
  std::string name;
  for (std::byte b : bytes) {
    const auto c = std::to_integer<unsigned char>(b);
    if (c == 0) break;
    name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return name;
}

}  // namespace board
