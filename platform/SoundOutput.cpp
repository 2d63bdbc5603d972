// The sound output on SDL2's audio.
#include "platform/SoundOutput.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// 1024 frames: 23 ms a buffer, short enough for a quick start and long enough that a busy machine
// keeps the device fed.
constexpr Uint16 kBufferFrames = 1024;

class Output {
 public:
  void Set(const SoundSettings& settings) {
    std::lock_guard lock(controlMutex_);
    settings_ = settings;
    failure_.reset();
    noticeGiven_ = false;
    notice_.reset();
  }

  SoundSettings Settings() {
    std::lock_guard lock(controlMutex_);
    return settings_;
  }

  std::vector<std::string> DeviceNames(std::string& error) {
    std::lock_guard lock(controlMutex_);
    std::vector<std::string> names;
    if (!InitSubsystem(error)) return names;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    }
    if (names.empty())
      error = std::string("the sound system (") + SDL_GetCurrentAudioDriver() + ") lists no output device";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
  }

  bool Attach(SoundVoice& voice, std::string& reason) {
    std::lock_guard lock(controlMutex_);
    if (device_ == 0 && !Open(reason)) return false;
    std::lock_guard mix(mixMutex_);
    voices_.push_back(&voice);
    return true;
  }

  void Detach(SoundVoice& voice) {
    std::lock_guard lock(controlMutex_);
    {
      std::lock_guard mix(mixMutex_);
      const auto found = std::find(voices_.begin(), voices_.end(), &voice);
      if (found == voices_.end()) return;
      voices_.erase(found);
      if (!voices_.empty()) return;
    }
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void Note(const std::string& reason) {
    std::lock_guard lock(controlMutex_);
    if (noticeGiven_) return;
    noticeGiven_ = true;
    notice_ = reason;
  }

  std::optional<std::string> TakeNotice() {
    std::lock_guard lock(controlMutex_);
    std::optional<std::string> notice;
    notice.swap(notice_);
    return notice;
  }

 private:
  static bool InitSubsystem(std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Brivanel");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "CD audio");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    error = std::string("no sound system: ") + SDL_GetError();
    return false;
  }

  bool Open(std::string& reason) {
    if (failure_) {
      reason = *failure_;
      return false;
    }
    if (!settings_.enabled) {
      reason = "sound is turned off in the settings";
      failure_ = reason;
      return false;
    }
    if (!InitSubsystem(reason)) {
      failure_ = reason;
      return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kSoundRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kSoundChannels;
    wanted.samples = kBufferFrames;
    wanted.callback = &Output::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    const char* name = settings_.device.empty() ? nullptr : settings_.device.c_str();
    device_ = SDL_OpenAudioDevice(name, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      reason = (name != nullptr ? "the sound device \"" + settings_.device + "\" cannot be opened: "
                                : std::string("no sound device: ")) +
               SDL_GetError();
      failure_ = reason;
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  static void Callback(void* self, Uint8* stream, int length) {
    static_cast<Output*>(self)->Fill(
        std::span(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(length) / sizeof(std::int16_t)));
  }

  void Fill(std::span<std::int16_t> out) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    std::lock_guard mix(mixMutex_);
    for (SoundVoice* voice : voices_) voice->Mix(out);
  }

  std::mutex controlMutex_;  // settings, opening and closing
  std::mutex mixMutex_;      // the voices, while the device's thread mixes them
  SoundSettings settings_;
  std::optional<std::string> failure_;
  bool noticeGiven_ = false;
  std::optional<std::string> notice_;
  SDL_AudioDeviceID device_ = 0;
  std::vector<SoundVoice*> voices_;
};

// Never destroyed: the device's thread may still run while the process ends.
Output& TheOutput() {
  static Output* output = new Output;
  return *output;
}

}  // namespace

void SetSoundSettings(const SoundSettings& settings) { TheOutput().Set(settings); }
SoundSettings CurrentSoundSettings() { return TheOutput().Settings(); }
std::vector<std::string> SoundDeviceNames(std::string& error) { return TheOutput().DeviceNames(error); }
bool AttachSoundVoice(SoundVoice& voice, std::string& reason) { return TheOutput().Attach(voice, reason); }
void DetachSoundVoice(SoundVoice& voice) { TheOutput().Detach(voice); }
void NoteSilentAudio(const std::string& reason) { TheOutput().Note(reason); }
std::optional<std::string> TakeSoundNotice() { return TheOutput().TakeNotice(); }

}  // namespace platform
