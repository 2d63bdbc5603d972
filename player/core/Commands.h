// The player's commands: their numbers, menu texts and status-bar prompts, and the rules that
// enable and check them from the document's state. The window builds its menu and toolbar from
// these and asks the rules whenever it updates them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace brivanel {

namespace command {
inline constexpr int fileOpen = 32800;
inline constexpr int fileClose = 32808;
inline constexpr int appExit = 57665;
inline constexpr int reset = 32785;
inline constexpr int eject = 32784;
inline constexpr int mount = 32809;
inline constexpr int previewMpeg = 32805;
inline constexpr int previewImage = 32806;
inline constexpr int previewAudio = 32807;
inline constexpr int baseAddress = 32803;
inline constexpr int cdromDrive = 32773;
inline constexpr int folderH0 = 32787;
inline constexpr int folderDd = 32788;
inline constexpr int folderH1 = 32789;
inline constexpr int speeds = 32775;
inline constexpr int sound = 32810;
inline constexpr int modeCdrtos = 32796;
inline constexpr int modeCdi = 32797;
inline constexpr int modePreview = 32804;
inline constexpr int videoNtsc = 32798;
inline constexpr int videoPal = 32799;
inline constexpr int emulateMouse = 32802;
inline constexpr int fmv = 32779;
inline constexpr int rombug = 32780;
inline constexpr int showMessages = 32781;
inline constexpr int connect = 32793;
inline constexpr int disconnect = 32794;
inline constexpr int terminalSettings = 32795;
inline constexpr int visualShell = 32790;
inline constexpr int installQuorvant = 32791;
inline constexpr int startQuorvant = 32792;
inline constexpr int about = 57664;
}  // namespace command

struct CommandInfo {
  int id;
  const char* menuText;  // with the "&" of its access key
  const char* prompt;    // the status-bar prompt; nullptr when the command has none
};

// Every menu command, in menu order.
std::span<const CommandInfo> AllCommands();
const CommandInfo* FindCommand(int id);

// The state the rules look at.
struct CommandContext {
  std::uint32_t systemMode = 1;
  bool fileChosen = false;
  std::uint32_t videoMode = 525;
  bool mouseEmulation = false;
  std::uint32_t fmv = 1;
  std::uint32_t rombug = 0;
  bool showMessages = false;
  bool connected = false;
};

struct CommandState {
  bool enabled = true;
  std::optional<bool> checked;  // nullopt: the command carries no check mark
};

CommandState CommandStateFor(int id, const CommandContext& context);

}  // namespace brivanel
