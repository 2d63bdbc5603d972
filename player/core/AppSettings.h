// The player's settings as read at start-up from "BRIVANEL.INI", section "Options".
#pragma once

#include <cstdint>
#include <string>

namespace brivanel {

inline constexpr char kSettingsFile[] = "BRIVANEL.INI";
inline constexpr char kSettingsSection[] = "Options";

inline constexpr std::uint16_t kDriveScsi = 1006;
inline constexpr std::uint16_t kDriveMscdex = 1008;

struct AppSettings {
  std::string brivanelPath = "C:\\ONDRISE";
  std::string h0Path = "C:\\QV\\";
  std::string ddPath = "C:\\QV\\";
  std::string h1Path = "C:\\QV\\";
  std::string baseAddress = "CC00";
  std::uint16_t playbackSpeed = 75;
  std::uint16_t cpuSpeed = 16;
  std::uint16_t driveId = kDriveScsi;
  std::uint16_t sysMode = 1;
  std::uint16_t videoMode = 525;
  std::uint16_t fmvSet = 1;
  std::uint16_t rombugSet = 0;
  std::uint16_t showDebug = 0;
  std::uint16_t qvComPort = 2;
  std::uint16_t qvFontHeight = 12;
  std::uint16_t qvFontWidth = 8;
  // CD audio of disc images through the PC's sound system: "Sound" 1 (on) or 0, and the output
  // device by its name, empty for the system's default ("SoundDevice").
  std::uint16_t sound = 1;
  std::string soundDevice;
};

// Reads every setting (texts first, then integers), with its default for a missing file or key.
AppSettings LoadAppSettings();
// Writes one setting at once: a text as it stands, an integer in decimal. False, with the reason,
// when the file cannot be written.
bool WriteSetting(const char* key, const std::string& value, std::string& error);
bool WriteSetting(const char* key, int value, std::string& error);

// The device a terminal port (COM1 to COM4) maps to: key "COMn" of section "Ports" of
// "BRIVANEL.INI", by default /dev/ttyS0 to /dev/ttyS3.
std::string SerialDevicePath(int port);

// The segment value of a base address text: hexadecimal digits 0-9 and capital A-F up to the first
// other character; -1 when the first character is not one.
std::int32_t ParseBaseAddress(const std::string& text);

}  // namespace brivanel
