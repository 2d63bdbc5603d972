#include "player/core/AppSettings.h"

#include <filesystem>

#include "platform/DosPaths.h"
#include "platform/Profile.h"

namespace brivanel {

namespace {

constexpr std::size_t kTextBuffer = 260;

std::filesystem::path SettingsPath() {
  return platform::ProfilePath(kSettingsFile).value_or(platform::WindowsDirectory() / kSettingsFile);
}

std::string Text(const char* key, const std::string& fallback) {
  return platform::GetPrivateProfileString(kSettingsSection, key, fallback, SettingsPath(), kTextBuffer);
}

std::uint16_t Number(const char* key, std::uint16_t fallback) {
  return static_cast<std::uint16_t>(platform::GetPrivateProfileInt(kSettingsSection, key, fallback, SettingsPath()));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t ParseBaseAddress(const std::string& text) {
  if (text.empty() || HexDigit(text[0]) < 0) return -1;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::int32_t>(value);
}

AppSettings LoadAppSettings() {
  const AppSettings defaults;
  AppSettings settings;
  settings.brivanelPath = Text("BrivanelPath", defaults.brivanelPath);
  settings.h0Path = Text("H0Path", defaults.h0Path);
  settings.ddPath = Text("DdPath", defaults.ddPath);
  settings.h1Path = Text("H1Path", defaults.h1Path);
  settings.baseAddress = Text("BaseAddress", defaults.baseAddress);
  settings.soundDevice = Text("SoundDevice", defaults.soundDevice);
  settings.playbackSpeed = Number("PlaybackSpeed", defaults.playbackSpeed);
  settings.cpuSpeed = Number("CPUSpeed", defaults.cpuSpeed);
  settings.driveId = Number("Drive_ID", defaults.driveId);
  settings.sysMode = Number("SysMode", defaults.sysMode);
  settings.videoMode = Number("VideoMode", defaults.videoMode);
  settings.fmvSet = Number("FMVSet", defaults.fmvSet);
  settings.rombugSet = Number("RombugSet", defaults.rombugSet);
  settings.showDebug = Number("ShowDebug", defaults.showDebug);
  settings.qvComPort = Number("QVComPort", defaults.qvComPort);
  settings.qvFontHeight = Number("QVFontHeight", defaults.qvFontHeight);
  settings.qvFontWidth = Number("QVFontWidth", defaults.qvFontWidth);
  settings.sound = Number("Sound", defaults.sound);
  return settings;
}

std::string SerialDevicePath(int port) {
  const std::string name = "COM" + std::to_string(port);
  return platform::GetPrivateProfileString("Ports", name, "/dev/ttyS" + std::to_string(port - 1), SettingsPath(),
                                           kTextBuffer);
}

bool WriteSetting(const char* key, const std::string& value, std::string& error) {
  std::error_code ignored;
  std::filesystem::create_directories(SettingsPath().parent_path(), ignored);
  return platform::WritePrivateProfileString(kSettingsSection, key, value, SettingsPath(), error);
}

bool WriteSetting(const char* key, int value, std::string& error) {
  return WriteSetting(key, std::to_string(value), error);
}

}  // namespace brivanel
