// mktune: writes a short generated tune as CD audio (raw 16-bit little-endian stereo samples at
// 44.1 kHz, 2352 bytes a sector), for the demo title's CD audio track.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = R"(Usage: mktune -o FILE [--seconds N]
Writes a short tune as CD audio: raw 16-bit little-endian stereo samples at 44.1 kHz, 75 sectors
of 2352 bytes a second, ready for mkcdi --audio. The tune is a melody of plucked notes over a
quiet bass, moving between the left and the right channel; the same options give the same bytes.

Options:
  -o, --output FILE   the file to write (required)
  --seconds N         its length, 1 to 600 seconds (default 4); the melody repeats
  --help              show this text
)";

constexpr int kRate = 44100;
constexpr int kBeatsPerSecond = 4;
constexpr unsigned long kMaxSeconds = 600;

// The melody, a note a beat, as semitones from A4 (440 Hz).
constexpr int kMelody[] = {-9, -5, -2, 3, 2, -2, -5, -2, -9, -5, -2, 3, 7, 3, 2, -2};
// The bass under each group of four beats.
constexpr int kBass[] = {-33, -28, -33, -31};

double Frequency(int semitones) { return 440.0 * std::pow(2.0, semitones / 12.0); }

// A plucked tone: a quick attack, then an exponential fall; a little of the octave above.
double Pluck(double frequency, double t) {
  const double envelope = std::min(1.0, t * 200.0) * std::exp(-t * 5.0);
  const double phase = 2.0 * std::numbers::pi * frequency * t;
  return envelope * (std::sin(phase) + 0.3 * std::sin(2.0 * phase));
}

std::vector<std::uint8_t> Tune(unsigned seconds) {
  const std::size_t frames = std::size_t{seconds} * kRate;
  std::vector<std::uint8_t> bytes(frames * 4);
  constexpr int kFramesPerBeat = kRate / kBeatsPerSecond;
  constexpr std::size_t kNotes = std::size(kMelody);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t beat = i / kFramesPerBeat;
    const double inBeat = static_cast<double>(i % kFramesPerBeat) / kRate;
    const double inBar = static_cast<double>(i % (4 * kFramesPerBeat)) / kRate;
    const double melody = Pluck(Frequency(kMelody[beat % kNotes]), inBeat);
    const double bass = 0.5 * Pluck(Frequency(kBass[beat / 4 % std::size(kBass)]), inBar);
    // The melody walks from left to right and back over each bar of four notes.
    const double pan = 0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / (4.0 * kFramesPerBeat));
    const double left = 0.45 * ((1.0 - pan) * melody + bass);
    const double right = 0.45 * (pan * melody + bass);
    for (const auto& [value, at] : {std::pair{left, 4 * i}, std::pair{right, 4 * i + 2}}) {
      const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
      bytes[at] = static_cast<std::uint8_t>(sample & 0xFF);
      bytes[at + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
    }
  }
  return bytes;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "mktune: %s (try --help)\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  unsigned long seconds = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg != "-o" && arg != "--output" && arg != "--seconds") return UsageError("unknown option '" + arg + "'");
    if (i + 1 >= argc) return UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--seconds") {
      char* end = nullptr;
      errno = 0;
      seconds = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || seconds == 0 || seconds > kMaxSeconds) {
        return UsageError("--seconds: '" + value + "' is not a number from 1 to " + std::to_string(kMaxSeconds));
      }
    } else {
      output = value;
    }
  }
  if (output.empty()) return UsageError("no output file (-o FILE)");
  const std::vector<std::uint8_t> tune = Tune(static_cast<unsigned>(seconds));
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(tune.data()), static_cast<std::streamsize>(tune.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mktune: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
