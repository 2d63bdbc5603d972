// The board's preview program (the module "PREVIEW", run in preview system mode): its side of the
// preview mailbox, and the player that plays what the commands ask for.
//
// Window words: 0x2182 command (cleared when taken, after state and result are in place), 0x2184
// result, 0x2186 state, 0x2134 parameter block (+0x0A play time, +0x0E frame rate, +0x12 width,
// +0x16 height written for a play; +0x30 play mode and +0x32 speed step read; +0x2E..+0x3A the
// image window the host sets up), 0x20C4 file name.
//
// States: 16 ready; 1 playing (normal, or slow when the play mode is 2..8); 2 still (frozen or
// stepped); 32 paused; 64 fast forward; 128 fast rewind (holding on the first frame once there);
// 4 showing an image; 8 playing audio.
// Commands: 30 play, 31 pause/continue, 32 play on, 33 stop, 34 show image, 35 play audio,
// 37 leave preview, 38 close image, 39 stop audio, 40 freeze, 41 file information, 42 next frame,
// 43 change speed, 44 cue (still on the first frame). A command the current state does not allow
// leaves the state and answers "unexpected command".
//
// The plays run on a thread of the program's own:
// - MPEG: the CD source ("/cd@") played in MPEG mode through the CD service. The play time is the
//   position in the stream, 75 sectors a second; pause and still hold the data, slow play takes it
//   more slowly, fast forward and rewind move the position by the speed step for each sector. A
//   sequence header in the video gives the frame rate and the picture size (reported at twice the
//   coded size, as the host halves it); without one, 768 pixels wide and 480 (525 lines) or 576
//   (625 lines) high at 30 or 25 frames a second. The end of the stream ends the play with
//   errPvPlayEndedEof.
// - Image and audio: the named file (on /h1/) read through the disk service; it must be a CD-i IFF
//   file ("FORM" and the type "IMAG" or "AUDI"). An image reports the window the host set up and
//   the bytes read; audio plays for its length at 37800 bytes a second (level B stereo ADPCM) and
//   ends with errPvPlaybackEndedEof. A file that cannot be read or is no IFF file of its kind ends
//   the command with errVsOpenFile, errVsReadFile or errVsBadIff, back in state ready.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/CdFileManager.h"
#include "board/DiskFileManager.h"
#include "board/WindowMap.h"
#include "platform/WindowBus.h"

namespace board {

class PreviewProgram {
 public:
  enum State : std::uint16_t {
    playing = kPvPlaying,
    still = kPvStill,
    image = kPvImage,
    audio = kPvAudio,
    ready = kPvReady,
    paused = kPvPaused,
    forward = kPvForward,
    rewind = kPvRewind,
  };

  struct Taken {
    std::uint16_t command = 0;
    bool accepted = false;
    std::string line;  // for the console
  };

  // report shows a line on the board's console (from the program's player thread).
  PreviewProgram(platform::WindowBus& bus, CdFileManager& cd, DiskFileManager& disk,
                 std::function<void(std::string_view)> report);
  ~PreviewProgram();
  PreviewProgram(const PreviewProgram&) = delete;
  PreviewProgram& operator=(const PreviewProgram&) = delete;

  // The program starts: ready, no command, no result. pal: 625-line video.
  void Start(bool pal);
  // The board stops running the program (a reset): whatever plays ends.
  void Halt();
  // Takes the waiting command, if any.
  std::optional<Taken> Poll();

  std::uint16_t CurrentState() const;
  // Every command taken since the board began, in order (safe from any thread).
  std::vector<std::uint16_t> CommandsTaken() const;

 private:
  struct Rule;
  static const Rule* FindRule(std::uint16_t command);

  enum class JobKind { mpeg, image, audio };
  // What a command asked for, taken from the mailbox when the command is taken: the disk service
  // shares that part of the window and overwrites it.
  struct Job {
    JobKind kind;
    std::string name;
    std::uint32_t generation;
    std::uint32_t windowWidth;
    std::uint32_t windowHeight;
  };

  // Commands, on the board's thread, with mutex_ held.
  void Enter(State state);
  void OpenStream();
  void Play();
  void PlayOn();
  void Pause();
  void Stop();
  void ShowImage();
  void PlayAudio();
  void Freeze();
  void FileInformation();
  void NextFrame();
  void ChangeSpeed();
  void Cue();
  void StartJob(JobKind kind);
  void CancelJob();

  // The player thread.
  void RunPlayer(std::stop_token stop);
  void PlayMpeg(const Job& job, std::stop_token stop);
  void ShowImageFile(const Job& job, std::stop_token stop);
  void PlayAudioFile(const Job& job, std::stop_token stop);
  bool TakeSector(const Job& job, std::span<const std::byte> sector, std::stop_token stop);
  void ReadSequenceHeader(std::span<const std::byte> sector);
  // Ends a job that is still the current one: its result, back in state ready.
  void Finish(const Job& job, std::int16_t result, const std::string& line);
  bool Current(const Job& job) const { return job.generation == generation_; }
  std::int16_t ReadIffFile(const Job& job, const char* type, std::vector<std::byte>& data, std::stop_token stop);
  bool AttachDisk(std::stop_token stop);

  void PublishTime();
  void PublishState(std::uint16_t result);
  std::string FileName() const;
  std::uint16_t FramesPerSecond() const { return pal_ ? 25 : 30; }

  platform::WindowBus& bus_;
  CdFileManager& cd_;
  DiskFileManager& disk_;
  std::function<void(std::string_view)> report_;

  mutable std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  bool pal_ = false;
  State state_ = ready;
  std::uint32_t generation_ = 0;  // bumps whenever a play is started or ended by a command
  std::optional<Job> pending_;
  std::int64_t position_ = 0;      // stream position in sectors (75 a second)
  std::uint32_t stepSectors_ = 0;  // still: sectors a next-frame command lets through
  std::uint32_t frameRate_ = 30;
  std::uint32_t width_ = 768;
  std::uint32_t height_ = 480;
  bool sequenceSeen_ = false;
  std::uint32_t publishedTime_ = 0;
  bool mpegRunning_ = false;
  bool diskAttached_ = false;
  std::uint16_t diskSlot_ = 0;
  std::vector<std::uint16_t> taken_;

  std::jthread player_;
};

}  // namespace board
