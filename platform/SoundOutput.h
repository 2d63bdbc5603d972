// The PC's sound system, through SDL2's audio: one output of 44.1 kHz 16-bit stereo, the format of
// CD audio, opened when the first voice comes on and closed when the last one leaves. SDL's own
// audio thread pulls the samples: for every buffer it asks each voice to mix its next frames in,
// so nobody else ever waits for the device; the device's pace is the voices' clock.
//
// Which device: the settings (sound on or off, an output device by its name or the system's
// default); SDL's driver is the system's own unless SDL_AUDIODRIVER names another (its "disk"
// driver writes the samples to the file SDL_DISKAUDIOFILE, "dummy" discards them). A changed
// setting takes effect when the output next opens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kSoundRate = 44100;
inline constexpr int kSoundChannels = 2;

struct SoundSettings {
  bool enabled = true;
  std::string device;  // empty: the system's default output
};

// Process-wide; until set, sound is on through the default output.
void SetSoundSettings(const SoundSettings& settings);
SoundSettings CurrentSoundSettings();

// The output devices the sound system offers now; empty, with the reason, when it offers none.
std::vector<std::string> SoundDeviceNames(std::string& error);

class SoundVoice {
 public:
  virtual ~SoundVoice() = default;
  // On the sound system's thread: adds the voice's next frames (left and right samples in turn)
  // to out. Must be quick and never wait for anything slow: the device is waiting.
  virtual void Mix(std::span<std::int16_t> out) = 0;
};

// Puts voice on the output, opening the output first when it is closed; false with the reason
// (sound turned off, no sound system, a device that cannot be opened). A failure is remembered:
// the output is tried again only once the settings have changed.
bool AttachSoundVoice(SoundVoice& voice, std::string& reason);
// Takes voice off the output; from then on Mix is not called on it. The last voice to leave
// closes the output.
void DetachSoundVoice(SoundVoice& voice);

// Why CD audio plays silently: kept once until the settings change, for the player to say.
void NoteSilentAudio(const std::string& reason);
// The reason noted and not yet taken, once.
std::optional<std::string> TakeSoundNotice();

}  // namespace platform
