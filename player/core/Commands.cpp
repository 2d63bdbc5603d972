#include "player/core/Commands.h"

#include <algorithm>
#include <array>

#include "driver/Kestrune.h"

namespace brivanel {

namespace {

constexpr std::array<CommandInfo, 32> kCommands = {{
    {command::fileOpen, "&Open", "Play disc image file"},
    {command::fileClose, "&Close", nullptr},
    {command::appExit, "E&xit", "Quit the application; prompts to save documents"},
    {command::reset, "Re&set", "Reset the CD-i playback board"},
    {command::eject, "&Eject", "Stop playing and eject the disc"},
    {command::mount, "&Mount", "Mount a disc"},
    {command::previewMpeg, "Play &MPEG", nullptr},
    {command::previewImage, "Display CD-i IFF &Image", nullptr},
    {command::previewAudio, "Play CD-i IFF &Audio", nullptr},
    {command::baseAddress, "&Board Base Address ...", "Select the board base address"},
    {command::cdromDrive, "&CD-ROM Drive ...", "Select the type of CD-ROM drive to play "},
    {command::folderH0, "h0 ...", nullptr},
    {command::folderDd, "dd ...", nullptr},
    {command::folderH1, "h1 ...", nullptr},
    {command::speeds, "S&peeds ...", "Select playback and CPU speeds"},
    {command::sound, "So&und ...", "Choose whether and where the CD audio of disc images is heard"},
    {command::modeCdrtos, "&CD-RTOS", "Set system mode to CD-RTOS"},
    {command::modeCdi, "CD-&i", "Set system mode to CD-i"},
    {command::modePreview, "&Preview", "Set  system mode to Preview"},
    {command::videoNtsc, "&NTSC (525 Lines)", "Set video mode to NTSC"},
    {command::videoPal, "&PAL (635 Lines)", "Set vido mode to PAL"},
    {command::emulateMouse, "&Emulate CD-i Mouse", "Emulate CD-i mouse using PC mouse"},
    {command::fmv, "&FMV", "Enable or disable FMV "},
    {command::rombug, "R&ombug", "Enable or disable rombug"},
    {command::showMessages, "S&how messages", "Show debug messages"},
    {command::connect, "&Connect", "Enable communication to a serial port"},
    {command::disconnect, "&Disconnect", "Disable a serial communication"},
    {command::terminalSettings, "&Settings", "Set terminal parameters"},
    {command::visualShell, "&Visual Shell", "Start Visual Shell"},
    {command::installQuorvant, "&Install Quorvant", "Install Quorvant"},
    {command::startQuorvant, "&Start Quorvant", "Start Quorvant"},
    {command::about, "&About Brivanel...", "Display program information, version number and copyright"},
}};

}  // namespace

std::span<const CommandInfo> AllCommands() { return kCommands; }

const CommandInfo* FindCommand(int id) {
  const auto found =
      std::find_if(kCommands.begin(), kCommands.end(), [id](const CommandInfo& c) { return c.id == id; });
  return found == kCommands.end() ? nullptr : &*found;
}

CommandState CommandStateFor(int id, const CommandContext& context) {
  const bool preview = context.systemMode == kSystemModePreview;
  switch (id) {
    case command::fileOpen:
    case command::mount: return {!preview && !context.fileChosen, std::nullopt};
    case command::previewMpeg:
    case command::previewImage:
    case command::previewAudio: return {preview, std::nullopt};
    case command::visualShell:
    case command::installQuorvant:
    case command::startQuorvant: return {context.systemMode == kSystemModeCdRtos, std::nullopt};
    case command::modeCdrtos: return {true, context.systemMode == kSystemModeCdRtos};
    case command::modeCdi: return {true, context.systemMode == kSystemModeCdi};
    case command::modePreview: return {true, preview};
    case command::videoNtsc: return {true, context.videoMode == 525};
    case command::videoPal: return {true, context.videoMode == 625};
    case command::emulateMouse: return {true, context.mouseEmulation};
    case command::fmv: return {true, context.fmv != 0};
    case command::rombug: return {true, context.rombug != 0};
    case command::showMessages: return {true, context.showMessages};
    case command::connect: return {true, context.connected};
    case command::disconnect: return {true, !context.connected};
    default: return {true, std::nullopt};
  }
}

}  // namespace brivanel
